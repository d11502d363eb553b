// The domain's section of the server's settings file: answers, listing look,
// script body limit, log settings, the 22 W3C field flags, the quota choice,
// the MIME and compression tables and the default pages.
#include <optional>

#include "common/DecoratedFiles.h"
#include "common/SettingsFiles.h"
#include "common/SettingsValues.h"
#include "engine/web/site/HttpDomainPermissions.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

using Lock = std::lock_guard<std::mutex>;

// Both size keys go through this factor: a limit of 2 MiB becomes 2 * 1048576 = 2097152 bytes.
constexpr int64_t kMiB = 1048576;

// A row is a list of extensions parted by spaces, a star, then the type. These rows serve a domain
// until its first save: SaveSettings writes the table out and turns the standard key off, so a
// later edit here does not reach a domain that has been saved.
const char* const kBuiltInMIMERows[] = {
    "bmp dib*image/bmp",
    "png*image/png",
    "gif*image/gif",
    "ief*image/ief",
    "jpeg jpg jpe*image/jpeg",
    "tiff tif*image/tiff",
    "xwd*image/x-xwindowdump",
    "ico*image/vnd.microsoft.icon",
    "html htm shtm shtml php php3 php4 pl*text/html",
    "css*text/css",
    "txt c cc h asc text*text/plain",
    "xml*application/xml",
    "js*application/x-javascript",
    "mp3 mp2*audio/mpeg",
    "au snd*audio/basic",
    "mid midi*audio/mid",
    "aif aiff*audio/x-aiff",
    "wav*audio/x-wav",
    "wma*audio/x-ms-wma",
    "wax*audio/x-ms-wax",
    "swf*application/x-shockwave-flash",
    "qt mov*video/quicktime",
    "avi*video/x-msvideo",
    "movie*video/x-sgi-movie",
    "mpga m1v mp2 mpg mpeg enc*video/mpeg",
    "wrl vrml*model/vrml",
    "wmv*video/x-ms-wmv",
    "wmx*video/x-ms-wmx",
    "asf asx*video/x-ms-asf",
    "wm*video/x-ms-wm",
    "asf asx*video/x-ms-asf",
    "wmp*video/x-ms-wmp",
    "tar*application/x-tar",
    "tcl*application/x-tcl",
    "tex*application/x-tex",
    "xls*application/vnd.ms-excel",
    "ppt*application/vnd.ms-powerpoint",
    "pdf*application/pdf",
    "doc*application/msword",
    "ai eps ps*application/postscript",
    "class*application/x-java-vm",
    "ra rm ram*audio/x-pn-realaudio",
    "rpm*application/x-pn-realaudio-plugin",
    "rp*application/x-pn-realmedia",
    "smi smil*application/smil",
    "sdp*application/sdp",
    "zip*application/x-zip-compressed",
    "wml*text/vnd.wap.wml",
    "wbmp*image/vnd.wap.wbmp",
    "wmlc*application/vnd.wap.wmlc",
    "wmlscript*text/vnd.wap.wmlscript",
    "wmlscriptc*application/vnd.wap.wmlscriptc",
    // Types that today's browsers insist on (images, scripts, fonts, media).
    "dtd xsl*text/xml",
    "svg*image/svg+xml",
    "webp*image/webp",
    "avif*image/avif",
    "mjs*text/javascript",
    "json*application/json",
    "wasm*application/wasm",
    "woff*font/woff",
    "woff2*font/woff2",
    "mp4*video/mp4",
    "webm*video/webm",
};

// Same layout as the MIME rows, with a number after the star. The "FOLDER" row is absent because
// LoadSettings adds it under a key of its own.
const char* const kBuiltInCompressionRows[] = {
    "html htm shtm shtml css txt c cc h asc text xml dtd xsl js php php3 php4 pl*3",
    "bmp dib doc ppt xls ico wrl vrml tar class*2",
    "asf asx ra rm ram mpga m1v mp2 mpg mpeg enc avi png gif jpeg jpg jpe mp3 mp2 qt mov pdf zip*0",
};

// The listing-look keys, in the order they are read, with their defaults.
struct LookKey {
    const char* key;
    const char* fallback;
    // A pointer to member lets one loop fill or write the text fields: look.*k.field is the field
    // that the row names. FontSize is a number, so it does not fit here and is handled beside both
    // loops.
    std::string HTMLPreferences::*field;
};
// LoadSettings and SaveSettings walk this same table, so a row added here is both read and
// written. Renaming a key makes values stored under the old key fall back to the default.
const LookKey kLookKeys[] = {
    {"WebServerHtmlHeader", "", &HTMLPreferences::Header},
    {"WebServerHtmlFooter", "", &HTMLPreferences::Footer},
    {"HTTPDefaultPageTitle", "Folder Listing..", &HTMLPreferences::Title},
    {"DefaultPageBackgroundColor", "#E2E2E2", &HTMLPreferences::BackgroundColor},
    {"DefaultPageTopPanelColor", "#E2E2E2", &HTMLPreferences::TopPanelColor},
    {"DefaultPageOddRowColor", "#C5C5C5", &HTMLPreferences::OddRowColor},
    {"DefaultPageEvenRowColor", "#C0C0C0", &HTMLPreferences::EvenRowColor},
    {"DefaultPageLinkColor", "#0977C8", &HTMLPreferences::LinkColor},
    {"DefaultPageActiveLinkColor", "#0000FF", &HTMLPreferences::ActiveLinkColor},
    {"DefaultPageVisitedLinkColor", "#000080", &HTMLPreferences::VisitedLinkColor},
    {"DefaultPagePlainTextColor", "#000000", &HTMLPreferences::PlainTextColor},
    {"DefaultPageFontFace", "verdana", &HTMLPreferences::FontFace},
};

// Load and save pick these by index, 0 to 4 for 401, 403, 404, 500 and 501. A key put in the
// middle would shift the later answers to the wrong setters.
const char* const kAnswerKeys[] = {"WebServerError401Answer", "WebServerError403Answer", "WebServerError404Answer",
                                   "WebServerError500Answer", "WebServerError501Answer"};

// A star is not allowed in Windows file names, but a domain name may hold one: "*.site" becomes
// "_.site". The text is taken by value, so the caller's string stays as it was.
std::string StarsToUnderscores(std::string text) {
    for (char& c : text)
        if (c == '*') c = '_';
    return text;
}

}  // namespace

// For server "Main", domain "*" and ending ".log" the name ends in "logs/HTTP-Main-_.log". No
// separator is put before "logs", so ExeFolder() has to end with one. The stars are replaced in
// the domain name alone.
std::string httpDomainPermissions::DefaultLogFile(const char* ending) const {
    return ExeFolder() + "logs/HTTP-" + serverName_ + "-" + StarsToUnderscores(domainName_) + ending;
}

// Without a settings file the domain keeps the values it already has. With one, an absent key
// generally sets the default written here, not the current value; the W3C flags are the exception.
// The table rows are added to what parameters_ holds, as nothing here empties the tables first.
void httpDomainPermissions::LoadSettings() {
    IniHandle ini(OpenServerIni(serverName_, true, "Default"));
    if (!ini) return;
    const std::string s = SettingsSection();
    auto text = [&](const char* key, const std::string& fallback) { return ini->ReadString(s, key, fallback); };
    // An absent key is passed on as an empty optional, which differs from a key that is present
    // with empty text.
    auto integer = [&](const std::string& key, int32_t fallback) {
        std::optional<std::string> raw;
        if (ini->ValueExists(s, key)) raw = ini->ReadString(s, key, "");
        return ParseInt32Or(raw, fallback);
    };

    parameters_.SetError401Answer(text(kAnswerKeys[0], ""));
    parameters_.SetError403Answer(text(kAnswerKeys[1], ""));
    parameters_.SetError404Answer(text(kAnswerKeys[2], ""));
    parameters_.SetError500Answer(text(kAnswerKeys[3], ""));
    parameters_.SetError501Answer(text(kAnswerKeys[4], ""));
    // The look is gathered in a local and handed over in one call, so parameters_ does not receive
    // it field by field.
    HTMLPreferences look;
    for (const auto& k : kLookKeys) look.*k.field = text(k.key, k.fallback);
    look.FontSize = integer("DefaultPageFontSize", 3);
    parameters_.SetHTMLPreferences(look);
    parameters_.SetMaxPostSize(integer("Max POST Size", 2));

    SetHTTPLogMode(integer("HTTPLogMode", 0));
    SetScreenLoggingEnabled(integer("ScreenLoggingEnabled", 0) != 0);
    // The default name is built from the server and domain names, so both must be set before the
    // settings are loaded.
    SetHTTPLogFile(text("HTTPLogFile", DefaultLogFile(".log")));
    SetHTTPLogFileELFF(text("HTTPLogFileELFF", DefaultLogFile("-ELFF.log")));
    SetFileLoggingEnabled(integer("FileLoggingEnabled", 0) != 0);
    SetLogFileRotationDay(integer("LogFileRotationDay", 0));
    SetLogFileRotationHour(integer("LogFileRotationHour", 0));
    SetLogCounter(text("LogCounter", ""));
    {
        // The lock is held over the whole loop, file reads included, so another holder of logLock_
        // sees the flags either all before or all after the load.
        std::lock_guard<std::recursive_mutex> hold(logLock_);
        for (int n = 0; n < kW3CFieldCount; ++n) {
            auto& flag = logFields_[static_cast<size_t>(n)];
            // The fallback is the flag's present value: if "LogField 3" is absent and flag 3 is
            // on, it stays on.
            flag = integer("LogField " + std::to_string(n), flag ? 1 : 0) != 0;
        }
    }
    SetQuotaChoice(integer("quotaChoice", 0) != 0);

    // An absent key counts as 1 and picks the built-in rows. Otherwise a count of 3 reads "MIME
    // Type 0" to "MIME Type 2"; a row missing among them is passed on as empty text, and a count
    // of zero or less adds nothing.
    if (integer("MIME Type Standard", 1) != 0) {
        for (const char* row : kBuiltInMIMERows) parameters_.AddMIMERow(row);
    } else {
        const int32_t count = integer("MIME Type Count", 0);
        for (int32_t i = 0; i < count; ++i) parameters_.AddMIMERow(text(("MIME Type " + std::to_string(i)).c_str(), ""));
    }
    const bool standard = integer("Compression Type Standard", 1) != 0;
    // This row has its own switch and goes in first, whether the other rows are built in or come
    // from the file.
    if (integer("Compression Type Standard Extended", 1) != 0) parameters_.AddCompressionRow("FOLDER*1");
    if (standard) {
        for (const char* row : kBuiltInCompressionRows) parameters_.AddCompressionRow(row);
    } else {
        const int32_t count = integer("Compression Type Count", 0);
        for (int32_t i = 0; i < count; ++i)
            parameters_.AddCompressionRow(text(("Compression Type " + std::to_string(i)).c_str(), ""));
    }
    // The limit in bytes; files written before that key carry it in MiB only.
    std::optional<int64_t> bytes;
    if (ini->ValueExists(s, "Compression Max Bytes")) {
        // A value that does not parse, or a negative one, leaves bytes empty, so the MiB key
        // decides. Zero is accepted as a limit.
        auto value = ParseWholeBytes(ini->ReadString(s, "Compression Max Bytes", ""));
        if (value && *value >= 0) bytes = value;
    }
    // The cast comes before the multiplication because the product can exceed 32 bits: 4096 MiB is
    // 4294967296 bytes. With neither key present the limit is 2097152.
    parameters_.SetCompressionMaxSize(bytes ? *bytes : static_cast<int64_t>(integer("Compression Max Size", 2)) * kMiB);

    // SetDefaultPages takes the list whole or not at all, so one refused name in the file leaves
    // the earlier pages in place.
    SetDefaultPages(text("DefaultPages", "\"index.htm\",\"index.html\",\"default.htm\""));
}

// Writes the values LoadSettings reads, under the same keys, so a key changed in one must be
// changed in the other. The values are put into the ini object first and UpdateFile comes last. A
// failed open or an IniError ends the save without telling the caller.
void httpDomainPermissions::SaveSettings() {
    IniHandle ini(OpenServerIni(serverName_, true, "Default"));
    if (!ini) return;
    const std::string s = SettingsSection();
    try {
        auto put = [&](const std::string& key, const std::string& value) { ini->WriteString(s, key, value); };
        auto flag = [](bool on) { return std::string(on ? "1" : "0"); };
        put(kAnswerKeys[0], parameters_.GetError401Answer());
        put(kAnswerKeys[1], parameters_.GetError403Answer());
        put(kAnswerKeys[2], parameters_.GetError404Answer());
        put(kAnswerKeys[3], parameters_.GetError500Answer());
        put(kAnswerKeys[4], parameters_.GetError501Answer());
        put("Max POST Size", std::to_string(parameters_.GetMaxPostSize()));
        put("FileLoggingEnabled", flag(GetFileLoggingEnabled()));
        put("ScreenLoggingEnabled", flag(GetScreenLoggingEnabled()));
        put("HTTPLogMode", std::to_string(GetHTTPLogMode()));
        // The stars are replaced in the stored text alone; the name held in memory is not changed.
        put("HTTPLogFile", StarsToUnderscores(GetHTTPLogFile()));
        put("HTTPLogFileELFF", StarsToUnderscores(GetHTTPLogFileELFF()));
        put("LogFileRotationDay", std::to_string(GetLogFileRotationDay()));
        put("LogFileRotationHour", std::to_string(GetLogFileRotationHour()));
        put("LogCounter", GetLogCounter());
        const auto fields = LogFieldFlags();
        for (int n = 0; n < kW3CFieldCount; ++n)
            put("LogField " + std::to_string(n), flag(fields[static_cast<size_t>(n)]));
        put("quotaChoice", flag(GetQuotaChoice()));

        // Zero makes the next load take the rows from the file. With 1 it would use the built-in
        // table and ignore the rows written below.
        put("MIME Type Standard", "0");
        // The count is read once and serves both the key and the loop, so the two agree. When it
        // drops from 5 to 3, old keys "MIME Type 3" and "MIME Type 4" are not deleted here, but
        // the load stops after number 2.
        const size_t mimeRows = parameters_.GetMIMERowCount();
        put("MIME Type Count", std::to_string(mimeRows));
        for (size_t i = 0; i < mimeRows; ++i) put("MIME Type " + std::to_string(i), parameters_.GetMIMERow(i));
        put("Compression Type Standard", "0");
        // A "FOLDER" row in use is already among the rows saved below; leaving this at 1 would add
        // it once more on the next load.
        put("Compression Type Standard Extended", "0");
        const size_t compressionRows = parameters_.GetCompressionRowCount();
        put("Compression Type Count", std::to_string(compressionRows));
        for (size_t i = 0; i < compressionRows; ++i)
            put("Compression Type " + std::to_string(i), parameters_.GetCompressionRow(i));
        // The division drops the remainder: 1572864 bytes is stored as 1 MiB. The exact figure
        // goes into the bytes key, which the load prefers.
        const int64_t limit = parameters_.GetCompressionMaxSize();
        put("Compression Max Size", std::to_string(limit / kMiB));
        put("Compression Max Bytes", std::to_string(limit));

        put("DefaultPages", GetDefaultPages().CommaText());
        const HTMLPreferences look = parameters_.GetHTMLPreferences();
        for (const auto& k : kLookKeys) put(k.key, look.*k.field);
        put("DefaultPageFontSize", std::to_string(look.FontSize));
        ini->UpdateFile();
    } catch (const IniError&) {
        // The save ends here; the file keeps what it had on disk.
    }
}

// --- Quota choice and default pages -----------------------------------------------------

bool httpDomainPermissions::GetQuotaChoice() const { return quotaChoice_.load(std::memory_order_relaxed); }

// Relaxed order is enough because the flag stands alone: no other data is published through it.
void httpDomainPermissions::SetQuotaChoice(bool on) { quotaChoice_.store(on, std::memory_order_relaxed); }

// Returns a copy, so the caller may keep it after the pages change.
StringList httpDomainPermissions::GetDefaultPages() const { return ThreadFields().defaultPages; }

// The list is parsed and checked before the lock is taken, which keeps the lock short. If the
// second of three names is refused, the answer is false and the held pages stay untouched.
bool httpDomainPermissions::SetDefaultPages(const std::string& commaText) {
    StringList pages;
    pages.SetCommaText(commaText);
    for (const auto& page : pages)
        if (!IsValidFileName(page, false)) return false;
    Lock hold(fieldsLock_);
    defaultPages_ = pages;
    // The counter moves after the list is replaced and under the same lock, so a thread that sees
    // the new number and then takes fieldsLock_ finds the new pages.
    fieldsVersion_.fetch_add(1, std::memory_order_release);
    return true;
}

}  // namespace tellar
