/*
 * Shows and saves the web server's options in two groups: address, ports and connection limit for
 * the whole server, POST size and upload naming for the selected domain. One request loads both
 * groups, but each has its own button and save request. Saving the server group goes on to the
 * restart callback; saving the domain group does not. The buttons beside the address and port
 * fields only write a value into the field, which reaches the engine with the next save.
 */
#include "gui/web/HttpOptionsTab.h"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>

#include "gui/widgets/PageWidgets.h"
#include "gui/widgets/WindowServices.h"

namespace tellar {

// The widget is its own sheet, so both groups are laid out directly on it. The restart callback is
// only stored here and must be callable by the time the server settings are saved.
HttpOptionsTab::HttpOptionsTab(TabHost& host, const QString& serverName, std::function<void()> restart)
    : host_(host), serverName_(serverName), restart_(std::move(restart)) {
    QWidget* sheet = this;
    auto* layout = new QVBoxLayout(sheet);

    auto* server = new QGroupBox(QStringLiteral("Server specific settings"), sheet);
    auto* grid = new QGridLayout(server);
    HTTPIPEdit = new QLineEdit(server);
    HTTPIPEdit->setObjectName("HTTPIPEdit");
    HTTPIPButton = NamedButton(server, "HTTPIPButton", "All IPs");
    ListeningPortWebLinkEdit = DigitEdit(server, "ListeningPortWebLinkEdit");
    HTTPDefaultPortButton = NamedButton(server, "HTTPDefaultPortButton", "Default");
    ListeningSecurePortWebLinkEdit = DigitEdit(server, "ListeningSecurePortWebLinkEdit");
    HTTPSDefaultPortButton = NamedButton(server, "HTTPSDefaultPortButton", "Default");
    HTTPMaxConnectionsTrackBar = ConnectionTrackBar(server, "HTTPMaxConnectionsTrackBar");
    // The number stands until the slider moves or the options are loaded.
    HTTPNumberOfConnectionsLabel = NamedLabel(server, "HTTPNumberOfConnectionsLabel", "64");
    HTTPNumberOfConnectionsLabel->setMinimumWidth(40);
    ApplyAndSaveServerSettingsButton = NamedButton(server, "ApplyAndSaveServerSettingsButton", "Save && Restart");
    grid->addWidget(new QLabel(QStringLiteral("Listening IP"), server), 0, 0);
    grid->addWidget(HTTPIPEdit, 0, 1);
    grid->addWidget(HTTPIPButton, 0, 2);
    grid->addWidget(new QLabel(QStringLiteral("Port"), server), 1, 0);
    grid->addWidget(ListeningPortWebLinkEdit, 1, 1);
    grid->addWidget(HTTPDefaultPortButton, 1, 2);
    grid->addWidget(new QLabel(QStringLiteral("SSL Port"), server), 2, 0);
    grid->addWidget(ListeningSecurePortWebLinkEdit, 2, 1);
    grid->addWidget(HTTPSDefaultPortButton, 2, 2);
    grid->addWidget(new QLabel(QStringLiteral("Maximum Connections"), server), 3, 0);
    grid->addWidget(HTTPMaxConnectionsTrackBar, 3, 1);
    grid->addWidget(HTTPNumberOfConnectionsLabel, 3, 2);
    grid->addWidget(ApplyAndSaveServerSettingsButton, 4, 2);
    grid->setColumnStretch(1, 1);
    layout->addWidget(server);

    auto* bevel = new QFrame(sheet);
    bevel->setFrameShape(QFrame::HLine);
    bevel->setFrameShadow(QFrame::Sunken);
    layout->addWidget(bevel);

    auto* domain = new QGroupBox(QStringLiteral("Domain specific settings"), sheet);
    auto* domainGrid = new QGridLayout(domain);
    MaxPOSTSizeEdit = DigitEdit(domain, "MaxPOSTSizeEdit");
    MaxPOSTSizeHelpBitBtn = NamedButton(domain, "MaxPOSTSizeHelpBitBtn", "?");
    // The object name lacks the member's HTTP prefix, so a lookup by name has to use
    // quotaChoiceCheckBox. Its state travels in the field quotaEnabled, in loading and in saving,
    // although the caption speaks of file names.
    HTTPquotaChoiceCheckBox = NamedCheckBox(domain, "quotaChoiceCheckBox", "Upload file names include username");
    ApplyAndSaveDomainSettingsBitBtn = NamedButton(domain, "ApplyAndSaveDomainSettingsBitBtn", "Save && Apply");
    domainGrid->addWidget(new QLabel(QStringLiteral("Max. POST Size"), domain), 0, 0);
    domainGrid->addWidget(MaxPOSTSizeEdit, 0, 1);
    domainGrid->addWidget(new QLabel(QStringLiteral("MB"), domain), 0, 2);
    domainGrid->addWidget(MaxPOSTSizeHelpBitBtn, 0, 3);
    // Spans all four columns, so the long caption does not widen the label column.
    domainGrid->addWidget(HTTPquotaChoiceCheckBox, 1, 0, 1, 4);
    domainGrid->addWidget(ApplyAndSaveDomainSettingsBitBtn, 2, 3);
    domainGrid->setColumnStretch(1, 1);
    layout->addWidget(domain);
    // Takes up the spare height and keeps both groups at the top.
    layout->addStretch(1);

    connect(HTTPIPButton, &QPushButton::clicked, this, [this] { HTTPIPEdit->setText(QStringLiteral("0.0.0.0")); });
    // 80 here and 443 below are the standard ports of HTTP and HTTPS.
    connect(HTTPDefaultPortButton, &QPushButton::clicked, this,
            [this] { ListeningPortWebLinkEdit->setText(QStringLiteral("80")); });
    connect(HTTPSDefaultPortButton, &QPushButton::clicked, this,
            [this] { ListeningSecurePortWebLinkEdit->setText(QStringLiteral("443")); });
    // Keeps the number in step with the slider, whether the user moves it or
    // TabSheetOptionsHTTPShow sets it.
    connect(HTTPMaxConnectionsTrackBar, &QSlider::valueChanged, this,
            [this](int value) { HTTPNumberOfConnectionsLabel->setText(QString::number(value)); });
    connect(MaxPOSTSizeHelpBitBtn, &QPushButton::clicked, this, [] {
        ShowInfoMessage(QStringLiteral("This limit applies to CGI and ISAPI scripts and NOT to direct file uploads."));
    });
    connect(ApplyAndSaveServerSettingsButton, &QPushButton::clicked, this,
            &HttpOptionsTab::ApplyAndSaveServerSettingsButtonClick);
    connect(ApplyAndSaveDomainSettingsBitBtn, &QPushButton::clicked, this,
            &HttpOptionsTab::ApplyAndSaveDomainSettingsBitBtnClick);
}

// Fills both groups from one reply, over whatever was typed. It does nothing while the host is
// suspended or no domain is selected, since part of the options belongs to a domain.
void HttpOptionsTab::TabSheetOptionsHTTPShow() {
    if (host_.Suspended() || host_.RequestDomain().isEmpty()) return;
    host_.RunHandler([this] {
        PLData request = host_.ServerRequest(PLTypeList::GET_HTTP_OPTIONS);
        PLData reply("", false);
        host_.SendOrLose(request, reply);
        auto text = [&reply](const char* field) { return QString::fromStdString(reply.GetValue(field)); };
        HTTPIPEdit->setText(text(PLTypeList::ip));
        ListeningPortWebLinkEdit->setText(text(PLTypeList::listeningPort));
        ListeningSecurePortWebLinkEdit->setText(text(PLTypeList::secureServerPort));
        // Shown as received and later sent as typed: nothing is converted to match the "MB" beside
        // the field, so "10" stays "10" both ways.
        MaxPOSTSizeEdit->setText(text(PLTypeList::maxPOSTSize));
        // toInt gives 0 for an empty text or one that is no number, and the clamp raises that to
        // 1; "5000" comes down to 4000. The next save sends the slider's value, so a limit outside
        // 1 to 4000 goes back as the nearer end.
        HTTPMaxConnectionsTrackBar->setValue(std::clamp(text(PLTypeList::connectionLimit).trimmed().toInt(), 1, 4000));
        // Also when the position did not move.
        HTTPNumberOfConnectionsLabel->setText(QString::number(HTTPMaxConnectionsTrackBar->value()));
        HTTPquotaChoiceCheckBox->setChecked(IsTrueValue(reply.GetValue(PLTypeList::quotaEnabled)));
    });
}

// Builds its request with the server name and no domain name, because the address, the ports and
// the limit belong to the whole server. All four are sent, changed or not.
void HttpOptionsTab::ApplyAndSaveServerSettingsButtonClick() {
    // Becomes true in the last step of the handler, so it stays false when the handler is left
    // early, and the restart is skipped. The handler writes to this local by reference, so
    // RunHandler has to finish it before returning.
    bool sent = false;
    host_.RunHandler([this, &sent] {
        PLData request(PLTypeList::SET_HTTP_SERVER_OPTIONS, true);
        request.SetValue(PLTypeList::serverName, serverName_.toStdString());
        request.SetValue(PLTypeList::ip, HTTPIPEdit->text().toStdString());
        request.SetValue(PLTypeList::listeningPort, ListeningPortWebLinkEdit->text().toStdString());
        request.SetValue(PLTypeList::connectionLimit, std::to_string(HTTPMaxConnectionsTrackBar->value()));
        request.SetValue(PLTypeList::secureServerPort, ListeningSecurePortWebLinkEdit->text().toStdString());
        PLData reply("", false);
        host_.SendOrLose(request, reply);
        host_.ShowEngineAnswer(ApplyAndSaveServerSettingsButton->text(), reply);
        sent = true;
    });
    // Called after the handler has ended, not from inside it, so the engine's answer has been
    // shown by then.
    if (sent) restart_();
}

// The domain is read from the host at the moment of the click, so the settings go to the one
// selected then. Unlike the server group, nothing is restarted afterwards.
void HttpOptionsTab::ApplyAndSaveDomainSettingsBitBtnClick() {
    host_.RunHandler([this] {
        PLData request(PLTypeList::SET_HTTP_DOMAIN_OPTIONS, true);
        request.SetValue(PLTypeList::serverName, serverName_.toStdString());
        request.SetValue(PLTypeList::domainName, host_.RequestDomain().toStdString());
        // Sent as a word; "true" has to be a text that IsTrueValue accepts, as loading reads the
        // same field through it.
        request.SetValue(PLTypeList::quotaEnabled, HTTPquotaChoiceCheckBox->isChecked() ? "true" : "false");
        request.SetValue(PLTypeList::maxPOSTSize, MaxPOSTSizeEdit->text().toStdString());
        PLData reply("", false);
        host_.SendOrLose(request, reply);
        host_.ShowEngineAnswer(ApplyAndSaveDomainSettingsBitBtn->text(), reply);
    });
}

}  // namespace tellar
