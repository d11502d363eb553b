// The FTP frame's Options tab: listening address and port, the connection
// limit, the passive-mode settings and the server-wide switches; "Save &&
// Restart" sends them and restarts the server.
#pragma once

#include <QWidget>
#include <functional>

#include "gui/server/TabHost.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace tellar {

class FtpOptionsTab : public QWidget {
    Q_OBJECT
public:
    // The requests name the host's server and end a lost connection in the
    // host's; restart restarts the server once the options are sent.
    FtpOptionsTab(TabHost& host, std::function<void()> restart);

    void TabSheetOptionsFTPShow();
    void ApplyAndSaveFTPOptionsBitBtnClick();
    void ManualPASVPortsCheckBoxClick();
    void PASVWANIPCheckBoxClick();
    void HelpPASVBitBtnClick();
    QLineEdit* IPEdit;
    QPushButton* DefaultIPBitBtn;
    QLineEdit* ListeningPortMaskEdit;
    QPushButton* ButtonDefaultPort;
    QSlider* TrackBar;
    QLabel* NumberOfConnectionsLabel;
    QCheckBox* quotaChoiceCheckBox;
    QCheckBox* MD5CheckBox;
    QCheckBox* DiableFXPCheckBox;
    QCheckBox* EnableAntiHammeringCheckBox;
    QCheckBox* ManualPASVPortsCheckBox;
    QPushButton* HelpPASVBitBtn;
    QGroupBox* PASVPortsGroupBox;
    QCheckBox* PASVWANIPCheckBox;
    QLineEdit* PASVIPEdit;
    QLineEdit* PortRangeBeginEdit;
    QLineEdit* PortRangeEndEdit;
    QPushButton* ApplyAndSaveFTPOptionsBitBtn;

private:
    TabHost& host_;
    std::function<void()> restart_;
};

}  // namespace tellar
