// The web frame's Options tab: the server's listening address, plain and
// secure ports and connection limit ("Save && Restart"), and two settings of
// the selected domain ("Save && Apply").
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

#include "gui/server/TabHost.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace tellar {

class HttpOptionsTab : public QWidget {
    Q_OBJECT
public:
    // The requests name the server and the host's selected domain and end
    // a lost connection in the host's; restart restarts the running
    // listeners once the server settings are sent.
    HttpOptionsTab(TabHost& host, const QString& serverName, std::function<void()> restart);

    void TabSheetOptionsHTTPShow();
    void ApplyAndSaveServerSettingsButtonClick();
    void ApplyAndSaveDomainSettingsBitBtnClick();
    QLineEdit* HTTPIPEdit;
    QPushButton* HTTPIPButton;
    QLineEdit* ListeningPortWebLinkEdit;
    QPushButton* HTTPDefaultPortButton;
    QLineEdit* ListeningSecurePortWebLinkEdit;
    QPushButton* HTTPSDefaultPortButton;
    QSlider* HTTPMaxConnectionsTrackBar;
    QLabel* HTTPNumberOfConnectionsLabel;
    QPushButton* ApplyAndSaveServerSettingsButton;
    QLineEdit* MaxPOSTSizeEdit;
    QPushButton* MaxPOSTSizeHelpBitBtn;
    QCheckBox* HTTPquotaChoiceCheckBox;
    QPushButton* ApplyAndSaveDomainSettingsBitBtn;

private:
    TabHost& host_;
    const QString serverName_;
    std::function<void()> restart_;
};

}  // namespace tellar
