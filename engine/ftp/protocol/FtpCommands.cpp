// The command handlers of TFtpServer: the stock commands (USER, NOOP, STRU,
// PWD, CWD, CDUP, OVER) and the engine's own versions of the file, folder,
// transfer and listing commands that a derived server may replace.
#include "engine/ftp/protocol/FtpServerEngine.h"

#include "common/TextHelpers.h"
#include "engine/ftp/protocol/FtpCommandLine.h"
#include "engine/ftp/protocol/FtpDateTime.h"
#include "platform/FileDigest.h"
#include "platform/DateTime.h"
#include "platform/DirectoryScanner.h"
#include "platform/FileSystem.h"
#include "platform/Numbers.h"
#include "platform/TextCase.h"


#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <system_error>

namespace tellar {

namespace fs = std::filesystem;

namespace {

std::string Trimmed(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ') --e;
    return text.substr(b, e - b);
}

// The folder as a client sees it: "/" separated, quotes doubled.
std::string ShownFolder(const std::string& virtualFolder) {
    return QuoteFolderName(BackslashesToSlashes(virtualFolder));
}

bool StatPath(const std::string& path, FileFacts& st) { return ReadTargetFacts(path, st) == 0; }

std::string UtcStamp(time_t seconds) { return FormatUnixSeconds(seconds, false, "%Y%m%d%H%M%S"); }

std::string ListLine(const std::string& name, const FileFacts& st, int kind) {
    const time_t modified = static_cast<time_t>(st.modifiedSec);
    if (kind == 0) return name + "\r\n";
    if (kind == 2) {
        return std::string("type=") + (st.isFolder ? "dir" : "file") + ";size=" +
               std::to_string(static_cast<long long>(st.size)) + ";modify=" + UtcStamp(static_cast<time_t>(st.modifiedSec)) + "; " +
               name + "\r\n";
    }
    const time_t now = ::time(nullptr);
    const bool farFromNow = now - modified > 180LL * 24 * 3600 || modified > now + 3600;
    const std::string when = FormatUnixSeconds(modified, true, farFromNow ? "%d %Y" : "%d %H:%M");
    char line[96];
    std::snprintf(line, sizeof line, "%s 1 ftp ftp %15lld %s %s ", st.isFolder ? "drwxrwxrwx" : "-rw-rw-rw-",
                  static_cast<long long>(st.size), ShortMonthName(MonthOfUnixSeconds(modified, true)).c_str(), when.c_str());
    return line + name + "\r\n";
}

// A listing of a folder (or of one file) into text.
std::string BuildListingText(const std::string& path, int kind) {
    std::string out;
    FileFacts st;
    std::string folder = path;
    StripTrailingSeparator(folder, '/');
    if (folder.empty()) folder = "/";
    if (!StatPath(folder, st)) throw FtpServerException("No such file or directory");
    if (!st.isFolder) return ListLine(LastPathComponent(folder, '/'), st, kind);
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    if (ec) throw FtpServerException(ec.message());
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        FileFacts entry;
        if (!StatPath(JoinPath(folder, name, '/'), entry)) continue;
        out += ListLine(name, entry, kind);
    }
    return out;
}

}  // namespace

// ---- session commands ----------------------------------------------------------

void TFtpServer::CommandUSER(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (LoggedIn(client)) {
        // A second login would stack a second connection reservation on the first.
        answer = "503 Already logged in.";
        return;
    }
    client.CurCmdType = FtpCmd::USER;
    client.UserName = Trimmed(params);
    client.FtpState = TFtpCtrlState::ftpcWaitingPassword;
    answer = "331 Password required for " + client.UserName + ".";
}

void TFtpServer::CommandPASS(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (client.FtpState != TFtpCtrlState::ftpcWaitingPassword) {
        answer = "503 Login with USER first.";
        return;
    }
    client.CurCmdType = FtpCmd::PASS;
    client.PassWord = Trimmed(params);
    bool authenticated = false;
    TriggerAuthenticate(client, client.UserName, client.PassWord, authenticated);
    if (authenticated) {
        client.FtpState = TFtpCtrlState::ftpcReady;
        client.SetDirectory("\\");
        answer = "230 User " + client.UserName + " logged in.";
    } else {
        client.FtpState = TFtpCtrlState::ftpcWaitingUserCode;
        answer = "530 Login incorrect.";
    }
}

void TFtpServer::CommandQUIT(TFtpCtrlSocket& client, std::string&, std::string&, std::string& answer) {
    client.CurCmdType = FtpCmd::QUIT;
    answer = "221 Goodbye.";
    PostClientMessage(WM_FTPSRV_CLOSE_REQUEST, client);
}

void TFtpServer::CommandNOOP(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    client.CurCmdType = FtpCmd::NOOP;
    answer = "200 Ok. Parameter was '" + params + "'.";
}

void TFtpServer::CommandSTRU(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    client.CurCmdType = FtpCmd::STRU;
    answer = "200 Ok. STRU parameter '" + params + "' ignored.";
}

void TFtpServer::CommandSYST(TFtpCtrlSocket& client, std::string&, std::string&, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::SYST;
    answer = "215 UNIX Type: L8";
}

void TFtpServer::CommandTYPE(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::TYPE;
    const std::string t = UpperAscii(Trimmed(params));
    if (t == "A" || t == "A N" || t == "I") {
        client.BinaryMode = t == "I";
        answer = "200 Type set to " + params + ".";
    } else {
        answer = "500 \"TYPE " + params + "\": command not understood.";
    }
}

void TFtpServer::CommandMODE(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    if (SameText(Trimmed(params), "S"))
        answer = "200 Mode S Ok.";
    else
        answer = "504 Command not implemented for that parameter.";
}

void TFtpServer::CommandFEAT(TFtpCtrlSocket& client, std::string&, std::string&, std::string& answer) {
    client.CurCmdType = FtpCmd::FEAT;
    answer = "211-Extensions supported:\r\n  SIZE\r\n  REST STREAM\r\n  PASV\r\n  MDTM\r\n  MFMT\r\n"
             "  MLST type*;size*;modify*;\r\n  MD5\r\n211 END";
}

void TFtpServer::CommandOverflow(TFtpCtrlSocket& client, std::string&, std::string&, std::string& answer) {
    // Whatever is still readable is part of the overlong line.
    char discard[1024];
    while (client.Socket().Receive(discard, sizeof discard) > 0) {
    }
    client.Socket().Shutdown(ShutdownHow::Receive);
    answer = "500 Command too long";
    PostClientMessage(WM_FTPSRV_CLOSE_REQUEST, client);
}

// ---- folders --------------------------------------------------------------------

void TFtpServer::CommandXPWD(TFtpCtrlSocket& client, std::string&, std::string&, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::XPWD;
    answer = "257 \"" + ShownFolder(client.Directory()) + "\" is current directory.";
}

void TFtpServer::CommandPWD(TFtpCtrlSocket& client, std::string&, std::string&, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::PWD;
    answer = "257 \"" + ShownFolder(client.Directory()) + "\" is current directory.";
}

void TFtpServer::CommandCWD(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::CWD;
    CommandChangeDir(client, keyword, params, answer);
}

void TFtpServer::CommandCDUP(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::CDUP;
    params = "..";
    CommandChangeDir(client, keyword, params, answer);
}

void TFtpServer::CommandChangeDir(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    std::string folder = ResolveVirtualPath(client.Directory(), params);
    EnsureTrailingBackslash(folder);
    const std::string physical = BuildFilePath(client, folder, "");
    FileFacts st;
    if (!StatPath(physical, st) || !st.isFolder) {
        answer = "550 '" + params + "': no such directory.";
        return;
    }
    bool allowed = true;
    TriggerChangeDirectory(client, folder, allowed);
    if (!allowed) {
        answer = "550 Cannot change to directory '" + params + "'. Permission denied.";
        return;
    }
    client.SetDirectory(folder);
    answer = "250 CWD command successful. \"" + ShownFolder(client.Directory()) + "\" is current directory.";
}

void TFtpServer::CommandMKD(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::MKD;
    if (params.empty()) {
        answer = "501 Syntax error in parameter.";
        return;
    }
    std::string path = BuildFilePath(client, client.Directory(), params);
    bool allowed = true;
    TriggerMakeDirectory(client, path, allowed);
    const std::string shown = ShownFolder(ResolveVirtualPath(client.Directory(), params));
    if (!allowed)
        answer = "550 '" + params + "': permission denied.";
    else if (MakeFolder(path, 0755) != 0)
        answer = "550 '" + params + "': cannot create directory.";
    else
        answer = "257 \"" + shown + "\" directory created.";
}

void TFtpServer::CommandRMD(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::RMD;
    std::string path = BuildFilePath(client, client.Directory(), params);
    bool allowed = true;
    TriggerValidateRmd(client, path, allowed);
    if (!allowed)
        answer = "550 '" + params + "': permission denied.";
    else if (RemoveFolder(path) != 0)
        answer = "550 '" + params + "': cannot remove directory.";
    else
        answer = "250 '" + params + "': directory removed.";
}

// ---- files ------------------------------------------------------------------------

void TFtpServer::CommandDELE(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::DELE;
    std::string path = BuildFilePath(client, client.Directory(), params);
    bool allowed = true;
    TriggerValidateDele(client, path, allowed);
    FileFacts st;
    if (!allowed)
        answer = "550 '" + params + "': permission denied.";
    else if (!StatPath(path, st) || st.isFolder || RemoveFile(path) != 0)
        answer = "550 '" + params + "': could not delete file.";
    else
        answer = "250 File '" + params + "' deleted.";
}

void TFtpServer::CommandSIZE(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::SIZE;
    std::string path = BuildFilePath(client, client.Directory(), params);
    bool allowed = true;
    TriggerValidateSize(client, path, allowed);
    FileFacts st;
    if (!allowed)
        answer = "550 '" + params + "': permission denied.";
    else if (!StatPath(path, st) || st.isFolder)
        answer = "550 '" + params + "': no such file.";
    else
        answer = "213 " + std::to_string(static_cast<long long>(st.size));
}

void TFtpServer::CommandREST(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::REST;
    const auto value = ParseInt64(params);
    if (!value || *value < 0) {
        answer = "501 REST requires a value greater than or equal to 0.";
        return;
    }
    client.RestartPos = *value;
    answer = "350 REST supported. Ready to resume at byte offset " + std::to_string(*value) + ".";
}

void TFtpServer::CommandRNFR(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::RNFR;
    std::string path = BuildFilePath(client, client.Directory(), params);
    bool allowed = true;
    TriggerValidateRnFr(client, path, allowed);
    FileFacts st;
    client.FromFileName.clear();
    if (!allowed) {
        answer = "550 '" + params + "': permission denied.";
    } else if (!StatPath(path, st)) {
        answer = "550 '" + params + "': no such file or directory.";
    } else {
        client.FromFileName = path;
        answer = "350 File exists, ready for destination name.";
    }
}

void TFtpServer::CommandRNTO(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::RNTO;
    if (client.FromFileName.empty()) {
        answer = "503 Bad sequence of commands. Send RNFR first.";
        return;
    }
    std::string path = BuildFilePath(client, client.Directory(), params);
    bool allowed = true;
    TriggerValidateRnTo(client, path, allowed);
    client.ToFileName = path;
    FileFacts st;
    if (!allowed)
        answer = "550 '" + params + "': permission denied.";
    else if (StatPath(path, st))
        answer = "553 '" + params + "': file already exists.";
    else if (RenameEntry(client.FromFileName, path) != 0)
        answer = "550 '" + params + "': cannot rename.";
    else
        answer = "250 File renamed to '" + params + "'.";
    client.FromFileName.clear();
}

void TFtpServer::CommandMDTM(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::MDTM;
    std::string path = BuildFilePath(client, client.Directory(), params);
    FileFacts st;
    if (!StatPath(path, st))
        answer = "550 '" + params + "': no such file.";
    else
        answer = "213 " + UtcStamp(static_cast<time_t>(st.modifiedSec));
}

void TFtpServer::CommandMFMT(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::MFMT;
    const size_t blank = params.find(' ');
    if (blank == std::string::npos || blank + 1 >= params.size()) {
        answer = "501 Syntax error in parameters or arguments.";
        return;
    }
    const std::string stamp = params.substr(0, blank);
    const std::string name = params.substr(blank + 1);
    const FtpDateTime when = MDTM2Date(stamp);
    if (stamp.size() < 14 || when <= 0) {
        answer = "501 Invalid time value '" + stamp + "'.";
        return;
    }
    std::string path = BuildFilePath(client, client.Directory(), name);
    bool allowed = true;
    TriggerValidateMfmt(client, path, allowed);
    if (!allowed)
        answer = "550 '" + name + "': permission denied.";
    else if (!UpdateUFileAge(path, when))
        answer = "550 '" + name + "': cannot set the modification time.";
    else
        answer = "213 Modify=" + stamp.substr(0, 14) + "; " + name;
}

void TFtpServer::CommandMD5(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::MD5;
    std::string path = BuildFilePath(client, client.Directory(), params);
    std::string digest;
    bool allowed = true;
    TriggerCalculateMd5(client, path, digest, allowed);
    if (!allowed) {
        answer = "550 '" + params + "': permission denied.";
        return;
    }
    if (digest.empty()) {
        FileFacts st;
        if (!StatPath(path, st) || st.isFolder) {
            answer = "550 '" + params + "': no such file.";
            return;
        }
        std::optional<std::string> sum = FileMd5Digest(path);
        if (!sum) {
            answer = "550 '" + params + "': cannot read file.";
            return;
        }
        digest = *sum;
    }
    answer = "251 " + digest;
}

// ---- transfers ----------------------------------------------------------------------

void TFtpServer::StartUpload(TFtpCtrlSocket& client, std::string& params, std::string& answer, bool append) {
    const char* verb = append ? "APPE" : "STOR";
    try {
        client.FileName = SlashesToBackslashes(params);
        client.HasOpenedFile = false;
        client.FilePath = BuildFilePath(client, client.Directory(), params);
        bool allowed = true;
        TriggerValidatePut(client, client.FilePath, allowed);
        if (!allowed) {
            answer = "501 Permission Denied";
        } else {
            if (append) {
                FileFacts st;
                client.RestartPos = StatPath(client.FilePath, st) ? static_cast<int64_t>(st.size) : 0;
            }
            PrepareStorDataSocket(client);
            answer = "150 Opening data connection for " + params + ".";
        }
    } catch (const std::exception& e) {
        answer = std::string("501 Cannot ") + verb + ". " + e.what();
    }
    if (client.PassiveMode && answer.rfind("15", 0) != 0) {
        // A passive data connection made or still to come is taken and closed
        // without a reply.
        client.TransferError.clear();
        client.AbortingTransfer = true;
        PreparePassiveStorDataSocket(client);
    }
}

void TFtpServer::CommandSTOR(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::STOR;
    StartUpload(client, params, answer, false);
}

void TFtpServer::CommandAPPE(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::APPE;
    StartUpload(client, params, answer, true);
}

void TFtpServer::CommandSTOU(TFtpCtrlSocket& client, std::string&, std::string&, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::STOU;
    try {
        // The rights are judged on a name that is free, before anything is
        // made; then the file is created once, exclusively, and the upload
        // goes into it. A name taken meanwhile by someone else makes the
        // next try use another name.
        std::string wanted;
        TriggerGetUniqueFileName(client, wanted);
        static std::mt19937_64 random{std::random_device{}()};
        std::unique_ptr<FtpFileStream> created;
        std::string name, path;
        bool refused = false;
        for (int attempt = 0; !created && !refused && attempt < 100; ++attempt) {
            if (attempt == 0 && !wanted.empty()) {
                name = wanted;
            } else {
                char made[16];
                std::snprintf(made, sizeof made, "FTP%06X", static_cast<unsigned>(random() & 0xFFFFFF));
                name = made;
            }
            path = BuildFilePath(client, client.Directory(), name);
            if (PathExists(path)) continue;
            std::string validated = path;
            bool allowed = true;
            client.FileName = SlashesToBackslashes(name);
            client.FilePath = path;
            TriggerValidatePut(client, validated, allowed);
            if (!allowed) {
                refused = true;
                break;
            }
            try {
                created = std::make_unique<FtpFileStream>(validated, FtpFileStream::Mode::CreateNew);
                path = validated;
            } catch (const std::exception&) {
                if (errno != EEXIST) throw;
            }
        }
        if (refused) {
            answer = "501 Permission Denied";
        } else {
            if (!created) throw FtpServerException("No unique file name available");
            client.FileName = SlashesToBackslashes(name);
            client.FilePath = path;
            client.DataStream = std::move(created);
            client.HasOpenedFile = true;
            PrepareStorDataSocket(client);
            answer = "150 Opening data connection for " + name + ".";
        }
    } catch (const std::exception& e) {
        answer = std::string("501 Cannot STOU. ") + e.what();
    }
    if (client.PassiveMode && answer.rfind("15", 0) != 0) {
        client.TransferError.clear();
        client.AbortingTransfer = true;
        PreparePassiveStorDataSocket(client);
    }
}

void TFtpServer::CommandRETR(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::RETR;
    try {
        client.DataStream.reset();
        client.HasOpenedFile = false;
        client.FileName = SlashesToBackslashes(params);
        client.FilePath = BuildFilePath(client, client.Directory(), params);
        bool allowed = true;
        TriggerValidateGet(client, client.FilePath, allowed);
        FileFacts st;
        if (!allowed) {
            answer = "501 Permission Denied";
        } else if (!StatPath(client.FilePath, st) || st.isFolder) {
            answer = "550 '" + params + "': no such file.";
        } else {
            answer = "150 Opening data connection for " + params + ".";
            bool delayed = false;
            if (OnGetProcessing) OnGetProcessing(*this, client, delayed);
            if (!delayed) DoStartSendData(client);
        }
    } catch (const std::exception& e) {
        answer = std::string("501 Cannot RETR. ") + e.what();
    }
    if (client.PassiveMode && answer.rfind("15", 0) != 0) {
        client.TransferError.clear();
        client.AbortingTransfer = true;
        PreparePassiveRetrDataSocket(client);
    }
}

// ---- listings ------------------------------------------------------------------------

void TFtpServer::CommandLIST(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::LIST;
    CommandDirectory(client, keyword, params, answer, 1);
}

void TFtpServer::CommandNLST(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::NLST;
    CommandDirectory(client, keyword, params, answer, 0);
}

void TFtpServer::CommandMLSD(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::MLSD;
    CommandDirectory(client, keyword, params, answer, 2);
}

void TFtpServer::CommandMLST(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::MLST;
    const std::string path = BuildFilePath(client, client.Directory(), params);
    FileFacts st;
    if (!StatPath(path, st)) {
        answer = "550 '" + params + "': no such file or directory.";
        return;
    }
    const std::string shown = BackslashesToSlashes(ResolveVirtualPath(client.Directory(), params));
    std::string line = ListLine(shown, st, 2);
    line.resize(line.size() - 2);  // without its CR LF
    answer = "250-Listing " + params + "\r\n " + line + "\r\n250 End";
}

void TFtpServer::CommandDirectory(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer,
                                  int kind) {
    try {
        client.DataStream.reset();
        client.HasOpenedFile = false;
        if (!params.empty() && params.front() == '-') params.clear();  // listing options
        std::string path = BuildFilePath(client, client.Directory(), params);
        TriggerBuildDirectory(client, path, kind != 0);
        SendListing(client, path, kind, answer);
    } catch (const std::exception& e) {
        answer = std::string("451 ") + e.what() + ".";
        client.DataStream.reset();
        client.HasOpenedFile = false;
    }
}

void TFtpServer::SendListing(TFtpCtrlSocket& client, const std::string& physicalPath, int kind, std::string& answer) {
    auto listing = std::make_unique<FtpMemoryStream>();
    listing->Data() = BuildListingText(physicalPath, kind);
    listing->Seek(0);
    client.DataStream = std::move(listing);
    client.HasOpenedFile = true;
    client.FilePath.clear();
    answer = "150 Opening data connection for folder list.";
    StartSendData(client);
}

}  // namespace tellar
