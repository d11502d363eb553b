/*
 * Lays out the FTP options, loads them when the tab is shown and sends them all in one request on
 * saving. The host supplies the requests, the error handling and the connection, while the restart
 * is a function handed in by the owner. Two check boxes decide which passive-mode fields can be
 * edited, and their handlers run both on a user's click and when a load changes the boxes. The
 * port range is checked before anything is sent, and the restart follows only after a completed
 * exchange.
 */
#include "gui/ftp/FtpOptionsTab.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>

#include "gui/widgets/PageWidgets.h"
#include "gui/widgets/WindowServices.h"

namespace tellar {

namespace {

// The form in which this tab sends its switches to the engine.
std::string BoolText(bool value) { return value ? "true" : "false"; }

}  // namespace

// The host is kept by reference and must outlive the tab. The restart function is called without a
// test for an empty one, so a real function has to be passed.
FtpOptionsTab::FtpOptionsTab(TabHost& host, std::function<void()> restart)
    : host_(host), restart_(std::move(restart)) {
    // The tab is its own sheet: the widgets below become its children and are deleted with it.
    QWidget* sheet = this;
    auto* layout = new QVBoxLayout(sheet);

    auto* top = new QHBoxLayout;
    auto* ipGroup = new QGroupBox(QStringLiteral("Listening IP"), sheet);
    auto* ipRow = new QHBoxLayout(ipGroup);
    IPEdit = AddressEdit(ipGroup, "IPEdit");
    DefaultIPBitBtn = NamedButton(ipGroup, "DefaultIPBitBtn", "All IPs");
    ipRow->addWidget(IPEdit, 1);
    ipRow->addWidget(DefaultIPBitBtn);
    auto* portGroup = new QGroupBox(QStringLiteral("Listening Port"), sheet);
    auto* portRow = new QHBoxLayout(portGroup);
    ListeningPortMaskEdit = DigitEdit(portGroup, "ListeningPortMaskEdit");
    ButtonDefaultPort = NamedButton(portGroup, "ButtonDefaultPort", "Default port");
    portRow->addWidget(ListeningPortMaskEdit, 1);
    portRow->addWidget(ButtonDefaultPort);
    top->addWidget(ipGroup, 3);
    top->addWidget(portGroup, 2);
    layout->addLayout(top);

    auto* limitGroup = new QGroupBox(QStringLiteral("Maximum Connections"), sheet);
    auto* limitRow = new QHBoxLayout(limitGroup);
    TrackBar = ConnectionTrackBar(limitGroup, "TrackBar");
    // The text stands only until the first load or the first move of the slider replaces it.
    NumberOfConnectionsLabel = NamedLabel(limitGroup, "NumberOfConnectionsLabel", "64");
    NumberOfConnectionsLabel->setMinimumWidth(40);
    limitRow->addWidget(TrackBar, 1);
    limitRow->addWidget(NumberOfConnectionsLabel);
    layout->addWidget(limitGroup);

    auto* switches = new QGridLayout;
    quotaChoiceCheckBox = NamedCheckBox(sheet, "quotaChoiceCheckBox", "Upload file names with username");
    MD5CheckBox = NamedCheckBox(sheet, "MD5CheckBox", "Enabled MD5 indexing");
    DiableFXPCheckBox = NamedCheckBox(sheet, "DiableFXPCheckBox", "Disable FXP for security");
    EnableAntiHammeringCheckBox = NamedCheckBox(sheet, "EnableAntiHammeringCheckBox", "Enable anti-hammering");
    switches->addWidget(quotaChoiceCheckBox, 0, 0);
    switches->addWidget(MD5CheckBox, 0, 1);
    switches->addWidget(DiableFXPCheckBox, 1, 0);
    switches->addWidget(EnableAntiHammeringCheckBox, 1, 1);
    layout->addLayout(switches);

    auto* pasvRow = new QHBoxLayout;
    ManualPASVPortsCheckBox = NamedCheckBox(sheet, "ManualPASVPortsCheckBox", "Manual PASV Mode");
    HelpPASVBitBtn = NamedButton(sheet, "HelpPASVBitBtn", "Help");
    pasvRow->addWidget(ManualPASVPortsCheckBox);
    pasvRow->addWidget(HelpPASVBitBtn);
    pasvRow->addStretch(1);
    layout->addLayout(pasvRow);

    PASVPortsGroupBox = new QGroupBox(QStringLiteral("Passive Options"), sheet);
    PASVPortsGroupBox->setObjectName("PASVPortsGroupBox");
    auto* pasv = new QGridLayout(PASVPortsGroupBox);
    PASVWANIPCheckBox = NamedCheckBox(PASVPortsGroupBox, "PASVWANIPCheckBox", "WAN IP");
    PASVIPEdit = AddressEdit(PASVPortsGroupBox, "PASVIPEdit");
    PASVIPEdit->setPlaceholderText(QStringLiteral("IP Address"));
    auto* range = new QGroupBox(QStringLiteral("Passive Port Range"), PASVPortsGroupBox);
    auto* rangeRow = new QHBoxLayout(range);
    PortRangeBeginEdit = DigitEdit(range, "PortRangeBeginEdit");
    PortRangeEndEdit = DigitEdit(range, "PortRangeEndEdit");
    rangeRow->addWidget(new QLabel(QStringLiteral("Begin"), range));
    rangeRow->addWidget(PortRangeBeginEdit);
    rangeRow->addWidget(new QLabel(QStringLiteral("End"), range));
    rangeRow->addWidget(PortRangeEndEdit);
    pasv->addWidget(PASVWANIPCheckBox, 0, 0);
    pasv->addWidget(new QLabel(QStringLiteral("IP Address"), PASVPortsGroupBox), 0, 1);
    pasv->addWidget(PASVIPEdit, 0, 2);
    pasv->addWidget(range, 1, 0, 1, 3);
    layout->addWidget(PASVPortsGroupBox);

    auto* save = new QHBoxLayout;
    ApplyAndSaveFTPOptionsBitBtn = NamedButton(sheet, "ApplyAndSaveFTPOptionsBitBtn", "Save && Restart");
    save->addStretch(1);
    save->addWidget(ApplyAndSaveFTPOptionsBitBtn);
    layout->addLayout(save);
    layout->addStretch(1);
    // Both passive boxes start unchecked and toggled reports only changes, so without this call
    // the passive fields would stay enabled until someone clicked.
    ManualPASVPortsCheckBoxClick();

    connect(DefaultIPBitBtn, &QPushButton::clicked, this, [this] { IPEdit->setText(QStringLiteral("0.0.0.0")); });
    connect(ButtonDefaultPort, &QPushButton::clicked, this,
            [this] { ListeningPortMaskEdit->setText(QStringLiteral("21")); });
    connect(TrackBar, &QSlider::valueChanged, this,
            [this](int value) { NumberOfConnectionsLabel->setText(QString::number(value)); });
    // toggled, unlike clicked, also fires when a load changes the box, so the fields follow the
    // loaded values too.
    connect(ManualPASVPortsCheckBox, &QCheckBox::toggled, this, &FtpOptionsTab::ManualPASVPortsCheckBoxClick);
    connect(PASVWANIPCheckBox, &QCheckBox::toggled, this, &FtpOptionsTab::PASVWANIPCheckBoxClick);
    connect(HelpPASVBitBtn, &QPushButton::clicked, this, &FtpOptionsTab::HelpPASVBitBtnClick);
    connect(ApplyAndSaveFTPOptionsBitBtn, &QPushButton::clicked, this,
            &FtpOptionsTab::ApplyAndSaveFTPOptionsBitBtnClick);
}

// Manual mode switches the whole passive group on or off. The order counts: the loop enables the
// address field along with the rest, and the call after it takes that back when the WAN box is
// checked. With both boxes checked the port range can be edited and the address cannot.
void FtpOptionsTab::ManualPASVPortsCheckBoxClick() {
    const bool manual = ManualPASVPortsCheckBox->isChecked();
    for (QWidget* widget : std::initializer_list<QWidget*>{PortRangeBeginEdit, PortRangeEndEdit, PASVPortsGroupBox,
                                                           PASVIPEdit, PASVWANIPCheckBox})
        widget->setEnabled(manual);
    PASVWANIPCheckBoxClick();
}

// An address can be typed only in manual mode with the WAN box clear. Both boxes are read here, so
// the result is right whichever of them changed.
void FtpOptionsTab::PASVWANIPCheckBoxClick() {
    const bool wan = PASVWANIPCheckBox->isChecked();
    PASVIPEdit->setEnabled(!wan && ManualPASVPortsCheckBox->isChecked());
    // The cursor goes to the address field as the next thing to fill in, but only while it is on
    // screen, so building the tab or loading it hidden moves no focus.
    if (!wan && ManualPASVPortsCheckBox->isChecked() && PASVIPEdit->isVisible()) PASVIPEdit->setFocus();
}

void FtpOptionsTab::HelpPASVBitBtnClick() {
    ShowInfoMessage(QStringLiteral(
        "Manual PASV connections are required when you are serving from behind a firewall especially with NAT "
        "protection.\r\nThis is a feature of Wendle P2P/Pellifor/Kavrin that enables you to run the server by "
        "assigning ports from left and forwarding these ports and the port 21 from your firewall. \r\nNote: You will "
        "need to use \"passive mode\" in your FTP client to access server->"));
}

// Does nothing while the host is suspended. Otherwise the widgets are touched only once the reply
// is in.
void FtpOptionsTab::TabSheetOptionsFTPShow() {
    if (host_.Suspended()) return;
    host_.RunHandler([this] {
        PLData request = host_.ServerRequest(PLTypeList::GET_FTP_OPTIONS);
        PLData reply("", false);
        host_.SendOrLose(request, reply);
        // Holds the reply by reference, so it must not be used beyond this handler.
        auto text = [&reply](const char* field) { return QString::fromStdString(reply.GetValue(field)); };
        IPEdit->setText(text(PLTypeList::ip));
        const QString limit = text(PLTypeList::connectionLimit);
        // Text that is no number converts to 0 and puts the slider at 1; 5000 puts it at 4000.
        TrackBar->setValue(std::clamp(limit.trimmed().toInt(), 1, 4000));
        // Set after the slider, whose change signal writes its own number into the label. For a
        // limit of 5000 the label therefore ends up with 5000 while the slider stands at 4000.
        // Saving sends the slider's value.
        NumberOfConnectionsLabel->setText(limit);
        ListeningPortMaskEdit->setText(text(PLTypeList::listeningPort));
        ManualPASVPortsCheckBox->setChecked(IsTrueValue(reply.GetValue(PLTypeList::manualPASVEnabled)));
        PASVWANIPCheckBox->setChecked(IsTrueValue(reply.GetValue(PLTypeList::pasvWanIPEnabled)));
        MD5CheckBox->setChecked(IsTrueValue(reply.GetValue(PLTypeList::md5Enabled)));
        quotaChoiceCheckBox->setChecked(IsTrueValue(reply.GetValue(PLTypeList::quotaEnabled)));
        DiableFXPCheckBox->setChecked(IsTrueValue(reply.GetValue(PLTypeList::fxpDisabled)));
        EnableAntiHammeringCheckBox->setChecked(IsTrueValue(reply.GetValue(PLTypeList::antiHammeringEnabled)));
        PASVIPEdit->setText(text(PLTypeList::manualPASVIP));
        PortRangeBeginEdit->setText(text(PLTypeList::portRangeMin));
        PortRangeEndEdit->setText(text(PLTypeList::portRangeMax));
        // Setting a box to the state it already has sends no signal, so the enabled states are
        // worked out once more here, after both boxes have their loaded values.
        ManualPASVPortsCheckBoxClick();
    });
}

// Checks the range first, then sends every option on the tab, changed or not.
void FtpOptionsTab::ApplyAndSaveFTPOptionsBitBtnClick() {
    bool ok = false;
    int end = PortRangeEndEdit->text().toInt(&ok);
    // The 1024 put in for an empty or unreadable end serves the comparison alone; the request
    // takes the text of the fields as it stands. With begin 5000 and an empty end the test
    // compares 1024 with 5000 and refuses; with an empty begin and end 2000 it passes.
    if (!ok) end = 1024;
    int begin = PortRangeBeginEdit->text().toInt(&ok);
    if (!ok) begin = 1024;
    // Equal values pass, so 5000 to 5000 is accepted as a range of a single port.
    if (end < begin) {
        ShowErrorMessage(
            QStringLiteral("Invalid PASV (passive mode) port range. End value must be bigger than the begin value!"));
        return;
    }
    // Set as the last step of the handler, so it stays false when the handler is left early, and
    // the server is then not restarted. It records that the exchange was completed; the content of
    // the answer is not looked at here.
    bool sent = false;
    host_.RunHandler([this, &sent] {
        PLData request = host_.ServerRequest(PLTypeList::SET_FTP_OPTIONS);
        request.SetValue(PLTypeList::quotaEnabled, BoolText(quotaChoiceCheckBox->isChecked()));
        // The number comes from the slider, not from the label beside it.
        request.SetValue(PLTypeList::connectionLimit, std::to_string(TrackBar->value()));
        request.SetValue(PLTypeList::listeningPort, ListeningPortMaskEdit->text().toStdString());
        request.SetValue(PLTypeList::manualPASVEnabled, BoolText(ManualPASVPortsCheckBox->isChecked()));
        // An empty passive address stays empty: the engine then applies its
        // own rule (the WAN or the listening address).
        request.SetValue(PLTypeList::manualPASVIP, PASVIPEdit->text().toStdString());
        request.SetValue(PLTypeList::portRangeMin, PortRangeBeginEdit->text().toStdString());
        request.SetValue(PLTypeList::portRangeMax, PortRangeEndEdit->text().toStdString());
        request.SetValue(PLTypeList::pasvWanIPEnabled, BoolText(PASVWANIPCheckBox->isChecked()));
        request.SetValue(PLTypeList::ip, IPEdit->text().toStdString());
        request.SetValue(PLTypeList::md5Enabled, BoolText(MD5CheckBox->isChecked()));
        request.SetValue(PLTypeList::fxpDisabled, BoolText(DiableFXPCheckBox->isChecked()));
        request.SetValue(PLTypeList::antiHammeringEnabled, BoolText(EnableAntiHammeringCheckBox->isChecked()));
        PLData reply("", false);
        host_.SendOrLose(request, reply);
        host_.ShowEngineAnswer(ApplyAndSaveFTPOptionsBitBtn->text(), reply);
        sent = true;
    });
    // Runs outside the handler, so the restart does not take place inside the one that sent the
    // options.
    if (sent) restart_();
}

}  // namespace tellar
