/*
 * Keeps a server's table of compression classes and decides replies to the MODE command. Each
 * table entry is one text, blank-separated words, then "*", then a level. Lookups, edits and the
 * settings file all work on that form under one mutex, and the table is empty until it is read or
 * set. The MODE decision is a free function that uses none of this state; the caller passes in the
 * switches and stores the returned flag.
 */
#include "engine/ftp/accounts/ModeZCompression.h"

#include "common/AddressHelpers.h"
#include "common/SettingsFiles.h"
#include "engine/ftp/accounts/FtpAdmissionFilters.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

using Lock = std::lock_guard<std::mutex>;

const char* const kSection = "ServerData";

// Compares whole words between blanks, so "htm" does not match inside "html". With "html htm" the
// first pass tests positions 0 to 4, the second 5 to 8, and the missing blank then ends the loop.
bool ListsWord(const std::string& words, const std::string& word) {
    size_t start = 0;
    while (start <= words.size()) {
        size_t blank = words.find(' ', start);
        size_t end = blank == std::string::npos ? words.size() : blank;
        if (SameText(std::string_view(words).substr(start, end - start), word)) return true;
        if (blank == std::string::npos) break;
        start = blank + 1;
    }
    return false;
}

}  // namespace

ftpCompressionTable::ftpCompressionTable(std::string serverName) : compressionServerName_(std::move(serverName)) {}

StringList ftpCompressionTable::DefaultCompressionTable() {
    StringList table;
    table.Add("FOLDER*1");
    table.Add("html htm shtm shtml css txt c cc h asc text xml dtd xsl js*3");
    table.Add("bmp dib doc ppt xls ico wrl vrml tar class*2");
    table.Add("asf asx ra rm ram mpga m1v mp2 mpg mpeg enc avi png gif jpeg jpg jpe mp3 mp2 qt mov pdf zip*0");
    return table;
}

// The first entry listing the word wins, so entry order matters. With the default table ".html"
// loses its dot, matches the second entry and gives "3".
std::string ftpCompressionTable::GetCompressionLevel(const std::string& word) const {
    std::string w = !word.empty() && word.front() == '.' ? word.substr(1) : word;
    // An empty word must stop here, because doubled or trailing blanks in an entry yield empty
    // words that it would match.
    if (w.empty()) return "0";
    Lock hold(tableLock_);
    for (const std::string& entry : table_) {
        size_t star = entry.find('*');
        if (star == std::string::npos || star == 0) continue;
        if (ListsWord(entry.substr(0, star), w)) return entry.substr(star + 1);
    }
    return "0";
}

void ftpCompressionTable::GetCompressionTypes(StringList& words, StringList& levels) const {
    Lock hold(tableLock_);
    for (const std::string& entry : table_) {
        size_t star = entry.find('*');
        if (star == std::string::npos) continue;
        words.Add(entry.substr(0, star));
        levels.Add(entry.substr(star + 1));
    }
}

void ftpCompressionTable::SetCompressionTypes(const StringList& words, const StringList& levels) {
    Lock hold(tableLock_);
    table_.Clear();
    // The shorter list sets the length; surplus words or levels are ignored.
    for (size_t i = 0; i < words.Count() && i < levels.Count(); ++i) {
        std::string entry = words[i] + "*" + levels[i];
        if (entry.find_first_of("\r\n") != std::string::npos) continue;  // cannot be stored
        table_.Add(entry);
    }
}

StringList ftpCompressionTable::CompressionEntries() const {
    Lock hold(tableLock_);
    return table_;
}

void ftpCompressionTable::ReadCompressionTypes() {
    IniHandle ini(OpenServerIni(compressionServerName_, false, "Default"));
    if (!ini) return;
    Lock hold(tableLock_);  // after the settings lock, as everywhere
    // A missing key counts as 1, so a server without stored types gets the built-in table.
    if (ini->ReadInteger(kSection, "Compression Type Standard", 1) != 0) {
        for (const auto& entry : DefaultCompressionTable()) table_.Add(entry);
        return;
    }
    int count = ini->ReadInteger(kSection, "Compression Type Count", 0);
    for (int i = 0; i < count; ++i) table_.Add(ini->ReadString(kSection, "Compression Type " + std::to_string(i), ""));
}

void ftpCompressionTable::WriteCompressionTypes() {
    IniHandle ini(OpenServerIni(compressionServerName_, false, "Default"));
    if (!ini) return;
    Lock hold(tableLock_);  // after the settings lock, as everywhere
    try {
        // Entries beyond the new count are left from a longer table: drop them.
        int old = ini->ReadInteger(kSection, "Compression Type Count", 0);
        // The old count has to be read before it is overwritten below. With 6 stored entries and 4
        // in the table, keys 4 and 5 are deleted.
        for (int i = static_cast<int>(table_.Count()); i < old; ++i)
            ini->DeleteKey(kSection, "Compression Type " + std::to_string(i));
        // Without this 0 the next read would load the built-in table and ignore the entries
        // written here.
        ini->WriteString(kSection, "Compression Type Standard", "0");
        ini->WriteString(kSection, "Compression Type Count", std::to_string(table_.Count()));
        for (size_t i = 0; i < table_.Count(); ++i)
            ini->WriteString(kSection, "Compression Type " + std::to_string(i), table_[i]);
        ini->UpdateFile();
    } catch (const IniError&) {
    }
}

// The checks run in order, and the first that fails gives the reply. Refusals for login, a missing
// argument or an unknown mode keep the current flag, while a refused Z returns false, so the
// session falls back to the plain stream.
ModeCommandResult DecideModeCommand(bool loggedIn, const std::string& parameter, bool modeZEnabled,
                                    bool modeZDisabledForLan, const std::string& peerAddress, bool currentModeZ) {
    if (!loggedIn) return {"530 Please login with USER and PASS.", currentModeZ};
    if (parameter.empty()) return {"501 Missing argument for MODE", currentModeZ};
    std::string p = UpperAscii(parameter);
    if (p != "S" && p != "Z") return {"502 MODE other than S and Z not supported", currentModeZ};
    // S is answered before the server switches are looked at, so a client can return to the plain
    // stream under any configuration.
    if (p == "S") return {"200 MODE Ok", false};
    if (!modeZEnabled) return {"502 MODE Z is not supported by server configuration.", false};
    if (modeZDisabledForLan && !IsPublicIPv4(UnmappedAddress(peerAddress)))
        return {"502 MODE Z is not supported for LAN users by server configuration.", false};
    return {"200 MODE Ok", true};
}

}  // namespace tellar
