/*
 * Builds and sends the requests of the settings tabs and reports how a change turned out. A tab
 * takes a request from ServerOnly or WithDomain, adds its own fields, then hands it to Send for a
 * read or to SendChange for a write. Server name, domain and suspended state are read from the
 * frame at each call, so a tab keeps no copies that could go stale.
 */
#include "gui/server/SettingsTab.h"

#include <QStringList>

#include "gui/client/AdminClient.h"
#include "gui/web/HttpServerFrame.h"
#include "gui/server/ServerFrame.h"
#include "gui/widgets/WindowServices.h"

namespace tellar {

// The frame is also the QObject parent, so destroying it deletes this tab.
SettingsTab::SettingsTab(ServerFrame* frame, QWidget* sheet) : QObject(frame), frame_(frame), sheet_(sheet) {}

bool SettingsTab::Web() const { return frame_->FrameKind() == ServerFrame::Kind::Http; }

bool SettingsTab::Suspended() const { return frame_->suspended; }

QString SettingsTab::Domain() const {
    if (auto* web = qobject_cast<THttpServerFrame*>(frame_)) return web->selectedDomain;
    return {};
}

AdminClient& SettingsTab::Client() const { return frame_->Client(); }

PLData SettingsTab::ServerOnly(const char* word) const {
    PLData request(word, true);
    request.SetValue(PLTypeList::serverName, frame_->serverName.toStdString());
    return request;
}

PLData SettingsTab::WithDomain(const char* word) const {
    PLData request = ServerOnly(word);
    request.SetValue(PLTypeList::domainName, Domain().toStdString());
    return request;
}

void SettingsTab::Send(const PLData& request, PLData& reply) {
    if (!frame_->Client().SendRequest(request, reply)) frame_->ConnectionLost();
}

void SettingsTab::SendChange(const PLData& request, const QString& action) {
    PLData reply("", false);
    // A lost connection throws out of this call, so the lines below see only answered requests.
    Send(request, reply);
    frame_->ShowEngineAnswer(action, reply);
    // A warning is tested first; a reply without a result field counts as accepted.
    if (reply.Word() == PLTypeList::WARNING_TYPE)
        ShowErrorMessage(QString::fromStdString(reply.GetValue(PLTypeList::warningMessage)));
    else if (reply.HasField(PLTypeList::result) && !IsTrueValue(reply.GetValue(PLTypeList::result)))
        ShowErrorMessage(QStringLiteral("The engine did not accept the change."));
}

std::string CommaTextOf(const QStringList& texts) {
    std::vector<std::string> items;
    items.reserve(size_t(texts.size()));
    for (const QString& text : texts) items.push_back(text.toStdString());
    return ToCommaText(items);
}

QStringList TextsOf(const std::string& commaText) {
    QStringList texts;
    for (const std::string& item : FromCommaText(commaText)) texts << QString::fromStdString(item);
    return texts;
}

}  // namespace tellar
