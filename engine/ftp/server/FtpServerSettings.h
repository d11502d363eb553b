// The settings of one FTP server as its settings file holds them: the section
// "ServerData" (listener, limits, texts, passive ports, switches and the log
// options) and the section "EncryptionSettings" (TLS files). Reading falls
// back to the default of each key when it is missing and to the key's
// fallback when its text does not convert; writing stores every key.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/shared/StoredTlsFiles.h"
#include "platform/IniFile.h"
#include "platform/StringList.h"

namespace tellar {

// The TLS files of the server; the pass phrase is held in plain form and
// stored scrambled.
class EncryptionSettings {
public:
    std::string CertFile;
    std::string PrivateKey;
    std::string PassPhrase;
};

class ftpServerParameters {
public:
    std::string ListenAddress;         // "UserSetServerIP"; "0.0.0.0" = every interface
    uint16_t Port = 0;
    int32_t ClientCount = 0;           // sessions last reported by the running thread
    uint32_t MaximumConnections = 0;   // "MaximumNumberOfConnections65"
    std::string Banner;
    StringList AfterLoginMessage;
    std::string GoodByeMessage;
    bool ManualPASVPortsEnabled = false;
    std::string PASVIP;
    bool PASVWANIP = false;
    int32_t PASVPortsRangeBegin = 0;
    int32_t PASVPortsRangeEnd = 0;
    bool StartServerOnNextRun = false;
    bool IndexWithMD5 = false;
    bool FXPDisabled = false;
    bool AntiHammeringEnabled = false;
    bool ModeZEnabled = false;
    bool ModeZDisabledForLAN = false;
    // Read only (kept in the file as written by hand): the seconds a session
    // may take to log in ("LoginTimeOut", 60), and how many sessions one
    // address may hold before they log in ("MaxPendingLoginsPerIP", 50).
    int32_t LoginTimeOut = 60;
    int32_t MaxPendingLoginsPerIP = 50;
    // Read only as well: how many loops the sessions are spread over
    // ("SessionLoops"; 0, the default, is one per core; at most 64).
    int32_t SessionLoops = 0;
};

constexpr int kLogFieldCount = 22;

// The log options as they travel between the file and the server object.
struct FtpLogSettings {
    std::string LogFilePath;
    std::string LogFilePathELFF;
    int LogMode = 0;
    bool ScreenLoggingEnabled = false;
    bool FileLoggingEnabled = false;
    int LogFileRotationDay = 0;
    int LogFileRotationHour = 0;
    std::string LogCounter;
    std::array<bool, kLogFieldCount> LogField{};
};

// Everything one settings file holds for a server.
struct FtpServerSettingsRecord {
    ftpServerParameters Parameters;
    bool SSLEnabled = false;
    EncryptionSettings Encryption;
    FtpLogSettings Log;
};

// Default texts that depend on the server or the program folder.
std::string DefaultFtpLogFilePath(const std::string& programFolder, const std::string& serverName);
std::string DefaultFtpLogFilePathELFF(const std::string& programFolder, const std::string& serverName);
// Whether field n is on in a settings file that does not name it.
bool DefaultLogField(int n);
// "LogField 0" ... "LogField 21".
std::string LogFieldKey(int n);

// Receives a line for the administrator about a value that was not taken.
using SettingsNote = std::function<void(const std::string& text)>;

// Reads both sections in the fixed order into record; values already in the
// record are replaced, except that an empty "AfterLoginMessage" keeps the
// lines held. A stored port outside 1 to 65535 is refused: the port becomes
// 21 and note tells why.
void ReadFtpServerSettings(const IniFile& ini, const std::string& serverName,
                           const std::string& programFolder, FtpServerSettingsRecord& record,
                           const SettingsNote& note = {});
// Writes every key of both sections (no flush). Throws IniError when a value
// cannot be stored (a line break inside a text).
// With tls, the certificate keys are written through it (only what changed).
void WriteFtpServerSettings(IniFile& ini, const FtpServerSettingsRecord& record, storedTlsFiles* tls = nullptr);

// The corrections that reading applies.
uint32_t CorrectMaximumConnections(int64_t stored);
std::string CorrectListenAddress(const std::string& stored);

}  // namespace tellar
