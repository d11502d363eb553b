// MODE Z: the compression classes of an FTP server (file extensions, and the
// word FOLDER for listings, mapped to a zlib level) and the decision of the
// MODE command between the plain stream and the compressed one.
#pragma once

#include <mutex>
#include <string>

#include "platform/StringList.h"

namespace tellar {

class ftpCompressionTable {
public:
    explicit ftpCompressionTable(std::string serverName);
    virtual ~ftpCompressionTable() = default;

    // Word: an extension with its leading dot (".txt") or ".FOLDER" for a
    // listing. The level as text; "0" when no entry lists the word.
    std::string GetCompressionLevel(const std::string& word) const;
    // Appends, per entry that holds "*", the words to the first list and the
    // level to the second.
    void GetCompressionTypes(StringList& words, StringList& levels) const;
    // Replaces the table by first[i] + "*" + second[i] for each index of both.
    void SetCompressionTypes(const StringList& words, const StringList& levels);
    // The entries as stored ("html htm*3").
    StringList CompressionEntries() const;

    // Settings file, section "ServerData"; reading appends to the table.
    void ReadCompressionTypes();
    void WriteCompressionTypes();

    static StringList DefaultCompressionTable();

private:
    std::string compressionServerName_;
    mutable std::mutex tableLock_;
    StringList table_;
};

// The answer of the MODE command and the session's new MODE Z flag.
struct ModeCommandResult {
    std::string reply;
    bool modeZ = false;
};

// loggedIn: the session has passed USER and PASS. peerAddress: the client's
// address as the control connection sees it; a non-public one is a LAN client.
// currentModeZ is kept when the command is refused before it is decided.
ModeCommandResult DecideModeCommand(bool loggedIn, const std::string& parameter, bool modeZEnabled,
                                    bool modeZDisabledForLan, const std::string& peerAddress, bool currentModeZ);

}  // namespace tellar
