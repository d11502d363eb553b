// The log of one FTP server: the native log (event lines "! ", command lines
// "< ", answer lines "> ") or the W3C extended log (a header and one line of
// the chosen fields per answered command, refused connection and closed
// transfer). Lines go to the server's screen log through the sink the owner
// gives and, with file logging on, in batches to the log file, which is
// rotated by age to a name that carries the rotation stamp after an "@".
//
// Threads: lines are written on the server thread; the server object's log
// setters open and close the file from the administration thread. The file
// handle and the batch are guarded by the log-handle lock. The file-logging
// switch and the field flags are never read while that lock is held, so the
// switch's setter may hold its own lock while it calls OpenLogFile or
// CloseLogFile.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/ftp/server/FtpServerSettings.h"
#include "engine/shared/LogFiles.h"
#include "platform/DateTime.h"
#include "platform/StringList.h"

namespace tellar {

class ftpServer;

// The log options of the server, read live (each through its own lock).
class FtpLogOptions {
public:
    virtual ~FtpLogOptions() = default;
    // 0 none, 1 native, 2 W3C extended.
    virtual int LogMode() const = 0;
    virtual bool FileLoggingEnabled() const = 0;
    virtual std::string LogFilePath() const = 0;
    virtual void SetLogFilePath(const std::string& path) = 0;
    virtual std::string LogFilePathELFF() const = 0;
    virtual void SetLogFilePathELFF(const std::string& path) = 0;
    virtual int RotationDays() const = 0;
    virtual int RotationHours() const = 0;
    // The stamp of the last rotation.
    virtual std::string LogCounter() const = 0;
    virtual void SetLogCounter(const std::string& counter) = 0;
    // The 22 field flags, taken together under the server's log-field lock.
    virtual std::array<bool, kLogFieldCount> LogFields() const = 0;
};

// The options of a server object (it must outlive the answer).
std::unique_ptr<FtpLogOptions> MakeFtpServerLogOptions(ftpServer& server);

// The values of one W3C line as the caller knows them. Texts are written
// with every blank as "+", an empty text as "-".
struct FtpW3CValues {
    std::string ClientAddress;  // c-ip
    std::string ClientPort;     // c-port
    std::string UserName;       // cs-username
    std::string SiteName;       // s-sitename: the server name
    std::string ServerAddress;  // s-ip: the session's local address
    std::string ServerPort;     // s-port: the listening port
    std::string UriStem;        // a command keyword, or "BLOCKED"
    std::string UriQuery;       // the command's parameters (masked by the caller)
    std::string Status;         // three-digit reply code
    uint64_t ServerToClientBytes = 0;
    uint64_t ClientToServerBytes = 0;
    int64_t TimeTakenMs = 0;  // since the session's last activity
};

// Whether the parameters of a command are secret in logs (PASS, CHPWD; any
// letter case).
bool IsSecretLogCommand(const std::string& keyword);
// The parameters as a log shows them: "********" for a secret command that
// has parameters, else the parameters.
std::string LogParameters(const std::string& keyword, const std::string& parameters);

class FtpLogFiles {
public:
    // The moment now, in UTC; tests give their own clock.
    using Clock = BatchedLogFile::Clock;
    // Receives every line for the server's screen log.
    using ScreenSink = std::function<void(const std::string& line)>;

    FtpLogFiles(FtpLogOptions& options, ScreenSink screen, Clock clock = NowUtc);
    // Writes the batch and closes the file.
    ~FtpLogFiles();
    FtpLogFiles(const FtpLogFiles&) = delete;
    FtpLogFiles& operator=(const FtpLogFiles&) = delete;

    // Opens the file of the current mode for appending; one that is open is
    // first given its batch and closed, in the same step, so a switch of
    // files loses no line. In mode 0 only closes. A new file gets the current time
    // as its date. A file that cannot be opened leaves no handle: lines then
    // wait in the batch (the newest 1024) until a file opens.
    void OpenLogFile();
    // Writes the batch to the file, closes it and forgets the handle; nothing
    // without an open file.
    void CloseLogFile();
    // The thread's start: with file logging on, opens the file; in mode 2
    // writes the header (also in the middle of an existing file).
    void StartLogging();

    // Mode 1 only: the screen log, then (with file logging on, after a
    // rotation when one is due) the batch.
    void WriteNativeLine(const std::string& text);
    // Writes the lines batched so far (on every housekeeping tick), so that
    // a line never waits long for the file and a crash loses few.
    void FlushBatch();
    // Mode 2 only: (with file logging on, after a rotation when one is due,
    // which writes a new header) the batch, then the screen log.
    void WriteW3CLine(const std::string& text);
    // The four header lines through WriteW3CLine.
    void WriteELFFHeader();
    // The line of the enabled fields, each value followed by a blank.
    std::string BuildW3CLine(const FtpW3CValues& values) const;
    // Mode 2 only: builds the line and writes it.
    void WriteW3C(const FtpW3CValues& values);

    // The local date and time of native lines, "dd-mm-yyyy hh:nn:ss".
    std::string NativeDateTime() const;
    TDateTime LocalNow() const;

    bool IsOpen() const;
    // The file open now ("" when none).
    std::string OpenPath() const;
    // The date of the open file in UTC (0 before the first open).
    TDateTime LogFileDate() const;
    size_t BatchedLines() const;

private:
    void OpenLocked(int mode);
    void CloseLocked();
    // Rotates when due; true when the file was switched.
    bool RotateIfDueLocked(int mode);
    std::vector<std::string> HeaderLines() const;

    FtpLogOptions& options_;
    ScreenSink screen_;
    Clock clock_;

    mutable std::mutex handleLock_;
    BatchedLogFile file_;
};

}  // namespace tellar
