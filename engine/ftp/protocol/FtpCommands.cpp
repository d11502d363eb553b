// The engine's own command handlers: USER, NOOP, STRU, PWD, XPWD, CWD and
// CDUP (through the server's folder change), the listing verbs (through the
// server's listing), STOU, MFMT and the overlong line. The file, folder,
// transfer, login and listing bodies are the server component's
// (engine/ftp/server/); see the map beside the command table.
#include "engine/ftp/protocol/FtpServerEngine.h"

#include "common/TextHelpers.h"
#include "engine/ftp/protocol/FtpCommandLine.h"
#include "engine/ftp/protocol/FtpDateTime.h"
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

// The folder as a client sees it: "/" separated, quotes doubled.
std::string ShownFolder(const std::string& virtualFolder) {
    return QuoteFolderName(BackslashesToSlashes(virtualFolder));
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
    // No account is looked up here, so a known and an unknown name get the same reply. The new
    // state records that a password is due.
    client.UserName = TrimControls(params);
    client.FtpState = TFtpCtrlState::ftpcWaitingPassword;
    answer = "331 Password required for " + client.UserName + ".";
}

void TFtpServer::CommandNOOP(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    // NOOP needs no login and replaces CurCmdType even while an upload is running. HookStorEvents
    // keeps its own copy of the upload's command for that reason.
    client.CurCmdType = FtpCmd::NOOP;
    answer = "200 Ok. Parameter was '" + params + "'.";
}

void TFtpServer::CommandSTRU(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    client.CurCmdType = FtpCmd::STRU;
    answer = "200 Ok. STRU parameter '" + params + "' ignored.";
}

void TFtpServer::CommandOverflow(TFtpCtrlSocket& client, std::string&, std::string&, std::string& answer) {
    // Whatever is still readable is part of the overlong line.
    char discard[1024];
    // Zero means nothing more can be read and a negative result is an error; either one ends the
    // loop.
    while (client.Socket().Receive(discard, sizeof discard) > 0) {
    }
    // Only the receiving half is shut: no further command is read, while the 500 reply can still
    // go out. The close is posted, so it comes after this handler has handed its answer back.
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
    // CWD and CDUP share this folder change, so CurCmdType has to be set before the call to tell
    // the two apart.
    CommandChangeDir(client, keyword, params, answer);
}

void TFtpServer::CommandCDUP(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::CDUP;
    // An argument sent with CDUP is overwritten. As params is a reference, the caller sees ".."
    // afterwards too.
    params = "..";
    CommandChangeDir(client, keyword, params, answer);
}

// ---- files ------------------------------------------------------------------------

void TFtpServer::CommandMFMT(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::MFMT;
    // Only the first blank separates the two arguments, so a name may contain blanks:
    // "20240102030405 my file.txt" gives the name "my file.txt". With a blank at 14 and a size of
    // 15 the name would be empty, and the command is refused.
    const size_t blank = params.find(' ');
    if (blank == std::string::npos || blank + 1 >= params.size()) {
        answer = "501 Syntax error in parameters or arguments.";
        return;
    }
    const std::string stamp = params.substr(0, blank);
    const std::string name = params.substr(blank + 1);
    const FtpDateTime when = MDTM2Date(stamp);
    // Fourteen characters are the least taken, from the year down to the seconds. A longer stamp
    // is cut back to 14 in the reply, and a result of zero or less from MDTM2Date counts as an
    // unreadable time.
    if (stamp.size() < 14 || when <= 0) {
        answer = "501 Invalid time value '" + stamp + "'.";
        return;
    }
    std::string path = BuildFilePath(client, client.Directory(), name);
    bool allowed = true;
    // The check comes before the file is touched, and allowed starts as true, so the change goes
    // ahead unless the check refuses it. The replies quote the client's own name and not the
    // server path.
    TriggerValidateMfmt(client, path, allowed);
    if (!allowed)
        answer = "550 '" + name + "': permission denied.";
    else if (!UpdateUFileAge(path, when))
        answer = "550 '" + name + "': cannot set the modification time.";
    else
        answer = "213 Modify=" + stamp.substr(0, 14) + "; " + name;
}

// ---- transfers ----------------------------------------------------------------------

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
        // An empty result means that no name is wished for, and the first attempt then makes one
        // up as well.
        TriggerGetUniqueFileName(client, wanted);
        static std::mt19937_64 random{std::random_device{}()};
        std::unique_ptr<FtpFileStream> created;
        std::string name, path;
        bool refused = false;
        // The loop ends with a created file, a refusal or 100 tries. A name already taken uses up
        // a try, so a crowded folder cannot hold the loop forever.
        for (int attempt = 0; !created && !refused && attempt < 100; ++attempt) {
            // The wished name gets one chance only; repeating it after a collision would collide
            // again.
            if (attempt == 0 && !wanted.empty()) {
                name = wanted;
            } else {
                char made[16];
                // The mask keeps the number within six hex digits, so 0x1A2B becomes FTP001A2B:
                // nine characters and the terminator, well inside the 16 bytes.
                std::snprintf(made, sizeof made, "FTP%06X", static_cast<unsigned>(random() & 0xFFFFFF));
                name = made;
            }
            path = CheckedPathOf(BuildFilePath(client, client.Directory(), name), false);
            // This only skips names known to be taken. A file that appears after this test is
            // caught by the exclusive creation below.
            if (PathExists(path)) continue;
            std::string validated = path;
            bool allowed = true;
            // The session's names are set anew on each try, before the rights check, so that they
            // match the name being judged.
            client.FileName = SlashesToBackslashes(name);
            client.FilePath = path;
            TriggerValidatePut(client, validated, allowed);
            if (!allowed) {
                // A refusal ends the search: no other name is tried, and no file has been created
                // yet.
                refused = true;
                break;
            }
            try {
                created = std::make_unique<FtpFileStream>(validated, FtpFileStream::Mode::CreateNew, true);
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
            // The session takes over the open stream before the data socket is prepared, because a
            // passive connection already waiting starts the upload inside PrepareStorDataSocket.
            // With HasOpenedFile set, FinishDataReset closes the stream at the end.
            client.DataStream = std::move(created);
            client.HasOpenedFile = true;
            PrepareStorDataSocket(client);
            answer = "150 Opening data connection for " + name + ".";
        }
    } catch (const std::exception& e) {
        answer = std::string("501 Cannot STOU. ") + e.what();
    }
    // A reply not starting with "15" means no upload began, but the client may still open, or have
    // opened, its passive connection. AbortingTransfer makes ClientStorSessionConnected drop that
    // connection, and the empty TransferError keeps ClientStorSessionClosed from sending a second
    // reply.
    if (client.PassiveMode && answer.rfind("15", 0) != 0) {
        client.TransferError.clear();
        client.AbortingTransfer = true;
        PreparePassiveStorDataSocket(client);
    }
}

// ---- listings ------------------------------------------------------------------------

void TFtpServer::CommandLIST(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::LIST;
    // LIST, NLST and MLSD run the same code and differ in CurCmdType and in the last argument: 1,
    // 0 and 2.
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

}  // namespace tellar
