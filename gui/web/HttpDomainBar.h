// The web frame's domain bar: the server's virtual domains above the tabs,
// and adding and removing domains. The frame keeps the selected domain that
// every domain tab sends as domainName and switches its tabs to it.
#pragma once

#include <QStringList>
#include <QWidget>

class QLabel;
class QListWidget;
class QPushButton;

namespace tellar {

class AdminClient;
class THttpServerFrame;

class HttpDomainBar : public QWidget {
    Q_OBJECT
public:
    // super: the administrator may add and remove domains; the requests
    // name the frame's server and end a lost connection in the frame's.
    HttpDomainBar(THttpServerFrame& frame, AdminClient& client, bool super, QWidget* parent);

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
    THttpServerFrame& frame_;
    AdminClient& client_;
    const bool super_;
};

}  // namespace tellar
