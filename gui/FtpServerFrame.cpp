/*
 * Supplies the tab table and the status refresh for the page of one FTP server. The base class
 * receives the table at construction; showing the status sheet, or a direct call, then asks the
 * engine for the state and stores the running flag and client count on the frame. The refresh and
 * show handlers return at once while suspended is set.
 */
#include "gui/FtpServerFrame.h"

#include <QTabWidget>

#include "gui/MainForm.h"

namespace tellar {

namespace {

using A = ServerFrame::Audience;

const ServerFrame::TabInfo kFtpTabs[] = {
    {"TabSheetStatusFTP", "Status", "Status", A::Super},
    {"TabSheetPathsFTP", "Paths", "Paths", A::All},
    {"TabSheetUsersFTP", "Users", "Users", A::All},
    {"TabSheetOptionsFTP", "Options", "Options", A::Super},
    {"TabSheetFilterFTP", "Filter", "Filter", A::Super},
    {"TabSheetLogFTP", "Log", "Log", A::Super},
    {"TabSheetUserActionsFTP", "Actions", "Actions", A::Super},
    {"TabSheetMessagesFTP", "Messages", "Messages", A::Super},
    {"TabSheetCompressionFTP", "MODE Z Compression", "Compression", A::Super},
    {"TabSheetEncryptionFTP", "SSL/TLS Encryption", "Encryption", A::Super},
};

}  // namespace

TFtpServerFrame::TFtpServerFrame(QWidget* ownerSheet, const QString& name, TPLGUIMainForm* main)
    : ServerFrame(ownerSheet, name, Kind::Ftp, main, kFtpTabs, int(std::size(kFtpTabs)), "PageControlFTP") {
    body_->hide();
}

void TFtpServerFrame::BeginClose() {
    ServerFrame::BeginClose();
    // Raised on closing and not lowered here, so the page counts as busy from then on.
    pathsTreeBusy = true;
    usersTreeBusy = true;
    userSettingsBusy = true;
}

void TFtpServerFrame::RefreshStatusBitBtnClick() {
    if (suspended) return;
    RunHandler([this] {
        PLData request(PLTypeList::GET_FTP_STATUS, true);
        request.SetValue(PLTypeList::serverName, serverName.toStdString());
        PLData reply("", false);
        SendOrLose(request, reply);
        serverRunning = IsTrueValue(reply.GetValue(PLTypeList::serverRunning));
        clientCount = QString::fromStdString(reply.GetValue(PLTypeList::clientCount)).toLongLong();
        // Only ever raised here: this server is one of several, and its count of 0 must not clear
        // what another one reported.
        if (clientCount > 0) main_->someServerHasUsers = true;
    });
}

void TFtpServerFrame::AutoRefresh() {
    if (suspended) return;
    // The live log and the connections list refresh themselves on their
    // tabs; nothing else is live on this page.
}

void TFtpServerFrame::TabSheetPathsFTPShow() {
    if (suspended) return;
}

void TFtpServerFrame::TabShown(QWidget* sheet) {
    if (suspended || !sheet) return;
    if (sheet == Sheet("TabSheetStatusFTP")) RefreshStatusBitBtnClick();
}

}  // namespace tellar
