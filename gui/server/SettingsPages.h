// The settings tabs of one server frame, made on the frame's sheets: for an
// FTP frame the Filter, Messages, MODE Z Compression and Encryption tabs;
// for a web frame the Filter, Default Pages, Error Pages, MIME Types, GZip
// Compression, Encryption, CGI, ISAPI and Folder Listing tabs.
#pragma once

#include <QObject>

class QWidget;

namespace tellar {

class DefaultPagesTab;
class EncryptionTab;
class ErrorPagesTab;
class FilterTab;
class FolderListingTab;
class FtpCompressionTab;
class FtpMessagesTab;
class GzipCompressionTab;
class MimeTypesTab;
class ScriptTab;
class ServerFrame;

class SettingsPages : public QObject {
    Q_OBJECT
public:
    explicit SettingsPages(ServerFrame* frame);
    // Runs the show handler of the sheet's tab; false when it is none of these.
    bool TabShown(QWidget* sheet);

    FilterTab* filter = nullptr;
    EncryptionTab* encryption = nullptr;
    // FTP frame.
    FtpMessagesTab* messages = nullptr;
    FtpCompressionTab* modeZ = nullptr;
    // Web frame.
    DefaultPagesTab* defaultPages = nullptr;
    ErrorPagesTab* errorPages = nullptr;
    MimeTypesTab* mimeTypes = nullptr;
    GzipCompressionTab* gzip = nullptr;
    ScriptTab* cgi = nullptr;
    ScriptTab* isapi = nullptr;
    FolderListingTab* folderListing = nullptr;
};

}  // namespace tellar
