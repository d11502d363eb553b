/*
 * Makes the settings tabs that belong to a frame's kind and sends a shown sheet to the tab that
 * fills it. The frame must have built its sheets first, since they are looked up by name. Pointers
 * of the other kind's tabs stay null, and TabShown relies on that to skip them.
 */
#include "gui/server/SettingsPages.h"

#include "gui/server/EncryptionTab.h"
#include "gui/server/FilterTab.h"
#include "gui/web/FolderListingTab.h"
#include "gui/ftp/FtpMessagesTabs.h"
#include "gui/web/ScriptTabs.h"
#include "gui/server/ServerFrame.h"
#include "gui/web/WebContentTypesTabs.h"
#include "gui/web/WebPagesTabs.h"

namespace tellar {

// The frame is the QObject parent and so deletes this object with itself. The names must match
// those in the frame's tab table, because Sheet returns null for an unknown one.
SettingsPages::SettingsPages(ServerFrame* frame) : QObject(frame) {
    if (frame->FrameKind() == ServerFrame::Kind::Ftp) {
        filter = new FilterTab(frame, frame->Sheet("TabSheetFilterFTP"));
        messages = new FtpMessagesTab(frame, frame->Sheet("TabSheetMessagesFTP"));
        modeZ = new FtpCompressionTab(frame, frame->Sheet("TabSheetCompressionFTP"));
        encryption = new EncryptionTab(frame, frame->Sheet("TabSheetEncryptionFTP"));
        return;
    }
    filter = new FilterTab(frame, frame->Sheet("TabSheetFilterHTTP"));
    defaultPages = new DefaultPagesTab(frame, frame->Sheet("TabSheetDefaultPagesHTTP"));
    errorPages = new ErrorPagesTab(frame, frame->Sheet("TabSheetErrorPagesHTTP"));
    mimeTypes = new MimeTypesTab(frame, frame->Sheet("TabSheetMIMETypesHTTP"));
    gzip = new GzipCompressionTab(frame, frame->Sheet("TabSheetCompressionHTTP"));
    encryption = new EncryptionTab(frame, frame->Sheet("TabSheetEncryptionHTTP"));
    cgi = new ScriptTab(frame, frame->Sheet("TabSheetCGIHTTP"), ScriptTab::Kind::Cgi);
    isapi = new ScriptTab(frame, frame->Sheet("TabSheetISAPIHTTP"), ScriptTab::Kind::Isapi);
    folderListing = new FolderListingTab(frame, frame->Sheet("TabSheetFolderListingPage"));
}

// Compares the sheet with each existing tab and runs the first match. A new tab needs a branch
// here as well as its construction above, or it would be shown without being loaded.
bool SettingsPages::TabShown(QWidget* sheet) {
    // A null sheet must not be compared: it would match a tab that has no sheet.
    if (!sheet) return false;
    if (filter && sheet == filter->Sheet()) {
        filter->TabSheetFilterShow();
    } else if (encryption && sheet == encryption->Sheet()) {
        encryption->TabSheetEncryptionShow();
    } else if (messages && sheet == messages->Sheet()) {
        messages->TabSheetMessagesFTPShow();
    } else if (modeZ && sheet == modeZ->Sheet()) {
        modeZ->TabSheetCompressionFTPShow();
    } else if (defaultPages && sheet == defaultPages->Sheet()) {
        defaultPages->TabSheetDefaultPagesHTTPShow();
    } else if (errorPages && sheet == errorPages->Sheet()) {
        errorPages->TabSheetErrorPagesHTTPShow();
    } else if (mimeTypes && sheet == mimeTypes->Sheet()) {
        mimeTypes->TabSheetMIMETypesHTTPShow();
    } else if (gzip && sheet == gzip->Sheet()) {
        gzip->TabSheetCompressionHTTPShow();
    } else if (cgi && sheet == cgi->Sheet()) {
        cgi->TabShow();
    } else if (isapi && sheet == isapi->Sheet()) {
        isapi->TabShow();
    } else if (folderListing && sheet == folderListing->Sheet()) {
        folderListing->TabSheetFolderListingPageShow();
    } else {
        // Tells the caller that the sheet, for example that of the Log tab, is not handled here.
        return false;
    }
    return true;
}

}  // namespace tellar
