// The web frame's domain bar: the server's virtual domains above the tabs,
// and adding and removing domains. The frame keeps the selected domain that
// every domain tab sends as domainName (the host's RequestDomain) and
// switches its tabs when the list's selection changes.
#pragma once

#include <QStringList>
#include <QWidget>
#include <functional>

#include "gui/server/TabHost.h"

class QLabel;
class QListWidget;
class QPushButton;

namespace tellar {

class AdminClient;

class HttpDomainBar : public QWidget {
    Q_OBJECT
public:
    // super: the administrator may add and remove domains; the requests
    // name the host's server and end a lost connection in the host's;
    // noDomainLeft runs when the last domain was removed.
    HttpDomainBar(TabHost& host, AdminClient& client, bool super, std::function<void()> noDomainLeft,
                  QWidget* parent);

    void AddDomainButtonClick();
    void RemoveDomainButtonClick();
    // The main window's fill of the list: the domains of the engine's reply,
    // sorted, and the domain selected before selected again when listed.
    void FillDomainList(const QStringList& domains);
    QLabel* DomainsLabel;
    QPushButton* AddDomainButton;
    QPushButton* RemoveDomainButton;
    QListWidget* DomainsListView;
    QLabel* CurrentDomainLabel;

private:
    TabHost& host_;
    AdminClient& client_;
    const bool super_;
    std::function<void()> noDomainLeft_;
};

}  // namespace tellar
