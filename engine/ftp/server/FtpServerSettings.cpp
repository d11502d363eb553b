/*
 * Loads and stores the settings of one FTP server in two sections of an INI file. Numbers go
 * through ReadNumber, on which ReadFlag and ReadInt32 build, so unreadable text yields a default
 * instead of an error, and several values are then replaced if they lie outside their range. The
 * order of reading matters: the listen address and the connection limit must be known before the
 * passive settings, whose defaults derive from them. Writing turns the record back into text under
 * the same key names and can leave the certificate entries to a storedTlsFiles object.
 */
#include "engine/ftp/server/FtpServerSettings.h"

#include "common/SettingsFiles.h"
#include "platform/Numbers.h"

namespace tellar {

namespace {

// Section and key names are the stored format: after a rename, values in existing files are no
// longer found and the defaults apply.
constexpr const char* kServerData = "ServerData";
constexpr const char* kEncryption = "EncryptionSettings";

// There are two defaults: defaultText stands in for a missing key, fallback for text that is not a
// number. A missing Port is read as "21", while "Port=abc" reaches the fallback 21.
int64_t ReadNumber(const IniFile& ini, const char* section, const std::string& key, const std::string& defaultText,
                   int64_t fallback) {
    std::optional<int64_t> value = ParseInt64(ini.ReadString(section, key, defaultText));
    return value ? *value : fallback;
}

// Any number other than 0 counts as on, so "2" and "-1" do too; a word such as "yes" is not a
// number and gives the fallback.
bool ReadFlag(const IniFile& ini, const char* section, const std::string& key, const std::string& defaultText,
              bool fallback) {
    return ReadNumber(ini, section, key, defaultText, fallback ? 1 : 0) != 0;
}

int32_t ReadInt32(const IniFile& ini, const char* section, const std::string& key, const std::string& defaultText,
                  int32_t fallback) {
    int64_t value = ReadNumber(ini, section, key, defaultText, fallback);
    // Out-of-range values take the fallback instead of being cut down: 4294967297 would otherwise
    // turn into 1.
    if (value < INT32_MIN || value > INT32_MAX) return fallback;
    return static_cast<int32_t>(value);
}

const char* Flag(bool on) { return on ? "1" : "0"; }

}  // namespace

// programFolder must end with a separator, because "logs/" is appended directly: "/srv/" and
// "Main" give "/srv/logs/FTP-Main.log".
std::string DefaultFtpLogFilePath(const std::string& programFolder, const std::string& serverName) {
    return programFolder + "logs/FTP-" + serverName + ".log";
}

// The added ELFF keeps this log apart from the plain one of the same server: "FTP-MainELFF.log"
// beside "FTP-Main.log".
std::string DefaultFtpLogFilePathELFF(const std::string& programFolder, const std::string& serverName) {
    return programFolder + "logs/FTP-" + serverName + "ELFF" + ".log";
}

bool DefaultLogField(int n) { return n == 1 || n == 2 || n == 9 || n == 10 || n == 12; }

// The index is part of the stored key, for example "LogField 9", so renumbering the fields would
// make existing files switch the wrong ones.
std::string LogFieldKey(int n) { return "LogField " + std::to_string(n); }

// Keeps 4 to 4000 and turns everything else into 512, not into the nearest limit: 3 and 4001 both
// give 512. The tests on stored catch what the cast hides, as 4294967300 would become 4 and pass.
uint32_t CorrectMaximumConnections(int64_t stored) {
    uint32_t value = static_cast<uint32_t>(stored);
    if (stored < 0 || stored > UINT32_MAX || value > 4000 || value < 4) return 512;
    return value;
}

std::string CorrectListenAddress(const std::string& stored) { return stored.empty() ? "0.0.0.0" : stored; }

void ReadFtpServerSettings(const IniFile& ini, const std::string& serverName, const std::string& programFolder,
                           FtpServerSettingsRecord& record, const SettingsNote& note) {
    ftpServerParameters& p = record.Parameters;

    // Kept in 64 bits until the range is checked; narrowed at once, 70000 would become port 4464
    // without notice.
    int64_t port = ReadNumber(ini, kServerData, "Port", "21", 21);
    if (port < 1 || port > 65535) {
        // The note is optional, and port 21 is used whether or not anyone is told.
        if (note)
            note("FTP server " + serverName + ": the stored port " + std::to_string(port) +
                 " is not a port number; port 21 is used instead");
        port = 21;
    }
    p.Port = static_cast<uint16_t>(port);
    int64_t maximum = ReadNumber(ini, kServerData, "MaximumNumberOfConnections65", "512", 512);
    p.Banner = ini.ReadString(kServerData, "Banner", "Morvane Tellar FTP Server");
    std::string afterLogin = ini.ReadString(kServerData, "AfterLoginMessage", "");
    // Blank text is skipped, so the message already in the record stays instead of being cleared.
    if (!afterLogin.empty()) p.AfterLoginMessage.SetCommaText(afterLogin);
    p.GoodByeMessage = ini.ReadString(kServerData, "GoodByeMessage", "Good Bye!");
    p.ListenAddress = CorrectListenAddress(ini.ReadString(kServerData, "UserSetServerIP", "0.0.0.0"));
    p.MaximumConnections = CorrectMaximumConnections(maximum);

    p.ManualPASVPortsEnabled = ReadFlag(ini, kServerData, "ManualPASVPortsEnabled", "0", false);
    // Defaults to the listen address, which therefore has to be read and corrected first.
    p.PASVIP = ini.ReadString(kServerData, "PASVIP", p.ListenAddress);
    p.PASVWANIP = ReadFlag(ini, kServerData, "PASVWANIP", "1", true);
    p.PASVPortsRangeBegin = ReadInt32(ini, kServerData, "PASVPortsRangeBegin", "10000", 10000);
    // Fallback for the end of the range: a begin of 10000 with 512 connections gives (10000 + 512)
    // * 2 = 21024. The sum is made in 64 bits, since a begin of 2000000000 leads past INT32_MAX;
    // such a result is replaced by 0.
    int64_t endFallback = (static_cast<int64_t>(p.PASVPortsRangeBegin) + p.MaximumConnections) * 2;
    if (endFallback > INT32_MAX || endFallback < INT32_MIN) endFallback = 0;
    p.PASVPortsRangeEnd = ReadInt32(ini, kServerData, "PASVPortsRangeEnd", "", static_cast<int32_t>(endFallback));
    p.IndexWithMD5 = ReadFlag(ini, kServerData, "IndexWithMD5", "0", false);
    p.FXPDisabled = ReadFlag(ini, kServerData, "FXPDisabled", "1", true);
    p.AntiHammeringEnabled = ReadFlag(ini, kServerData, "AntiHammeringEnabled", "1", true);
    p.ModeZEnabled = ReadFlag(ini, kServerData, "ModeZEnabled", "1", true);
    p.ModeZDisabledForLAN = ReadFlag(ini, kServerData, "ModeZDisabledForLAN", "1", true);
    p.StartServerOnNextRun = ReadFlag(ini, kServerData, "StartServerOnNextRun", "0", false);
    p.LoginTimeOut = ReadInt32(ini, kServerData, "LoginTimeOut", "60", 60);
    // Here, too, a bad value returns to the default and not to the nearest limit: 7200 becomes 60,
    // not 3600. The same goes for SessionLoops, where 65 becomes 0.
    if (p.LoginTimeOut < 1 || p.LoginTimeOut > 3600) p.LoginTimeOut = 60;
    p.MaxPendingLoginsPerIP = ReadInt32(ini, kServerData, "MaxPendingLoginsPerIP", "50", 50);
    if (p.MaxPendingLoginsPerIP < 1) p.MaxPendingLoginsPerIP = 50;
    p.SessionLoops = ReadInt32(ini, kServerData, "SessionLoops", "0", 0);
    if (p.SessionLoops < 0 || p.SessionLoops > 64) p.SessionLoops = 0;

    record.Encryption.CertFile = ini.ReadString(kEncryption, "CertFile", "");
    record.Encryption.PrivateKey = ini.ReadString(kEncryption, "PrivateKey", "");
    // WriteFtpServerSettings applies the same function when it stores the phrase, so the round
    // trip depends on ScramblePassword undoing itself.
    record.Encryption.PassPhrase = ScramblePassword(ini.ReadString(kEncryption, "PassPhrase", ""));
    record.SSLEnabled = ReadFlag(ini, kEncryption, "SSLEnabled", "0", false);

    FtpLogSettings& log = record.Log;
    log.LogFilePath = ini.ReadString(kServerData, "LogFilePath", DefaultFtpLogFilePath(programFolder, serverName));
    log.LogFilePathELFF =
        ini.ReadString(kServerData, "LogFilePathELFF", DefaultFtpLogFilePathELFF(programFolder, serverName));
    log.LogMode = ReadInt32(ini, kServerData, "LogMode", "0", 0);
    log.ScreenLoggingEnabled = ReadFlag(ini, kServerData, "ScreenLoggingEnabled", "0", false);
    log.FileLoggingEnabled = ReadFlag(ini, kServerData, "FileLoggingEnabled", "0", false);
    log.LogFileRotationDay = ReadInt32(ini, kServerData, "LogFileRotationDay", "0", 0);
    log.LogFileRotationHour = ReadInt32(ini, kServerData, "LogFileRotationHour", "0", 0);
    log.LogCounter = ini.ReadString(kServerData, "LogCounter", "");
    // DefaultLogField decides only for a missing key. If "LogField 9" is missing the field is on,
    // but if its text is not a number the field is off.
    for (int n = 0; n < kLogFieldCount; ++n)
        log.LogField[n] = ReadFlag(ini, kServerData, LogFieldKey(n), DefaultLogField(n) ? "1" : "0", false);
}

void WriteFtpServerSettings(IniFile& ini, const FtpServerSettingsRecord& record, storedTlsFiles* tls) {
    const ftpServerParameters& p = record.Parameters;
    ini.WriteString(kServerData, "Port", std::to_string(p.Port));
    ini.WriteString(kServerData, "MaximumNumberOfConnections65", std::to_string(p.MaximumConnections));
    ini.WriteString(kServerData, "Banner", p.Banner);
    // CommaText packs the message into one INI value, the form that SetCommaText takes apart on
    // reading.
    ini.WriteString(kServerData, "AfterLoginMessage", p.AfterLoginMessage.CommaText());
    ini.WriteString(kServerData, "GoodByeMessage", p.GoodByeMessage);
    ini.WriteString(kServerData, "ManualPASVPortsEnabled", Flag(p.ManualPASVPortsEnabled));
    // Once stored, this value stands by itself: a later change of UserSetServerIP no longer moves
    // it, as the default applies only while the key is missing.
    ini.WriteString(kServerData, "PASVIP", p.PASVIP);
    ini.WriteString(kServerData, "PASVWANIP", Flag(p.PASVWANIP));
    ini.WriteString(kServerData, "PASVPortsRangeBegin", std::to_string(p.PASVPortsRangeBegin));
    ini.WriteString(kServerData, "PASVPortsRangeEnd", std::to_string(p.PASVPortsRangeEnd));
    ini.WriteString(kServerData, "IndexWithMD5", Flag(p.IndexWithMD5));
    ini.WriteString(kServerData, "FXPDisabled", Flag(p.FXPDisabled));
    ini.WriteString(kServerData, "AntiHammeringEnabled", Flag(p.AntiHammeringEnabled));
    ini.WriteString(kServerData, "ModeZEnabled", Flag(p.ModeZEnabled));
    ini.WriteString(kServerData, "ModeZDisabledForLAN", Flag(p.ModeZDisabledForLAN));
    ini.WriteString(kServerData, "UserSetServerIP", p.ListenAddress);
    ini.WriteString(kServerData, "StartServerOnNextRun", Flag(p.StartServerOnNextRun));

    // The pass phrase is carried here as the record holds it, without scrambling.
    const tlsFiles files{record.Encryption.CertFile, record.Encryption.PrivateKey, record.Encryption.PassPhrase};
    // tls may be null. If given, it receives the unscrambled phrase and takes over writing the
    // three entries; otherwise they are written here and the phrase is scrambled first.
    if (tls) {
        tls->Write(ini, kEncryption, files);
    } else {
        ini.WriteString(kEncryption, "CertFile", files.CertFile);
        ini.WriteString(kEncryption, "PrivateKey", files.PrivateKey);
        ini.WriteString(kEncryption, "PassPhrase", ScramblePassword(files.PassPhrase));
    }
    // Written in both cases, since the TLS switch is not part of tlsFiles.
    ini.WriteString(kEncryption, "SSLEnabled", Flag(record.SSLEnabled));

    const FtpLogSettings& log = record.Log;
    ini.WriteString(kServerData, "LogFilePath", log.LogFilePath);
    ini.WriteString(kServerData, "LogFilePathELFF", log.LogFilePathELFF);
    ini.WriteString(kServerData, "LogMode", std::to_string(log.LogMode));
    ini.WriteString(kServerData, "ScreenLoggingEnabled", Flag(log.ScreenLoggingEnabled));
    ini.WriteString(kServerData, "FileLoggingEnabled", Flag(log.FileLoggingEnabled));
    ini.WriteString(kServerData, "LogFileRotationDay", std::to_string(log.LogFileRotationDay));
    ini.WriteString(kServerData, "LogFileRotationHour", std::to_string(log.LogFileRotationHour));
    ini.WriteString(kServerData, "LogCounter", log.LogCounter);
    // Fields that are off are written as well, so after a save the file decides each field and
    // DefaultLogField no longer does.
    for (int n = 0; n < kLogFieldCount; ++n) ini.WriteString(kServerData, LogFieldKey(n), Flag(log.LogField[n]));
}

}  // namespace tellar
