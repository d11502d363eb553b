// The web frame's Options tab: the server's listening address, plain and
// secure ports and connection limit ("Save && Restart"), and two settings of
// the selected domain ("Save && Apply").
#pragma once

#include <QString>
#include <QWidget>
#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace tellar {

class ServerFrame;

class HttpOptionsTab : public QWidget {
    Q_OBJECT
public:
    // The requests name the server and the frame's selected domain and end
    // a lost connection in the frame's; restart restarts the running
    // listeners once the server settings are sent.
    HttpOptionsTab(ServerFrame& frame, const QString& serverName, std::function<void()> restart);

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
    ServerFrame& frame_;
    const QString serverName_;
    std::function<void()> restart_;
};

}  // namespace tellar
