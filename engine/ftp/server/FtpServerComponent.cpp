/*
 * Answers the session commands of the FTP server: login, SYST, TYPE, QUIT, AUTH, FEAT, MD5, PORT
 * and PASV. Each command handler leaves its reply in answer, and decisions that belong to the
 * owner pass through the Trigger methods, which call an event if one is set and otherwise leave
 * the caller's values standing. A failed login can leave a session paused: CommandPASS stores the
 * end time from the shared FtpLoginPauseTable and stops input, and CheckDelayedLoginReply has to
 * run later to finish the reply. PORT and PASV drop the old data connection before they hand over
 * to the base class.
 */
#include "engine/ftp/server/FtpServerComponent.h"

#include "common/AddressHelpers.h"
#include "common/TextHelpers.h"
#include "engine/ftp/protocol/FtpCommandLine.h"
#include "engine/ftp/accounts/ModeZCompression.h"
#include "engine/ftp/server/FtpListingCache.h"
#include "engine/ftp/server/FtpServerClientClass.h"
#include "engine/ftp/server/FtpServerThread.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/TextCase.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tellar {

namespace {

// Blanks and control characters removed at both ends.
}  // namespace

TFTPServer::TFTPServer(EventLoop& loop) : TSslFtpServer(loop) {}

// ---- events ----------------------------------------------------------------------

void TFTPServer::TriggerClientCommand(TFtpCtrlSocket& client, std::string& keyword, std::string& params,
                                      std::string& answer) {
    // With no handler set, keyword, params and answer stay exactly as they came in.
    if (OnCommandFilter) OnCommandFilter(*this, client, keyword, params, answer);
}

// With no handler set, authenticated keeps the false that CommandPASS gave it, so each login is
// refused with "530 Login incorrect."
void TFTPServer::TriggerLoginCheck(TFtpCtrlSocket& client, const std::string& userName, const std::string& password,
                                   bool& authenticated, std::string& answer, bool& antiHammering, bool& answerFinal) {
    if (OnLoginCheck) OnLoginCheck(*this, client, userName, password, authenticated, answer, antiHammering, answerFinal);
}

void TFTPServer::TriggerChangeDirCheck(TFtpCtrlSocket& client, const std::string& directory,
                                       std::string& physicalPath, bool& allowed) {
    if (OnChangeDirCheck) OnChangeDirCheck(*this, client, directory, physicalPath, allowed);
}

void TFTPServer::TriggerListDirectoryCheck(TFtpCtrlSocket& client, std::string& params, uint8_t listKind,
                                           bool& allowed, std::string& physicalPath) {
    if (OnListDirectoryCheck) OnListDirectoryCheck(*this, client, params, listKind, allowed, physicalPath);
}

// allowed arrives holding the FXP verdict of CommandPORT; the handler may turn it either way.
void TFTPServer::TriggerPortCheck(TFtpCtrlSocket& client, const std::string& portArgument, bool& allowed) {
    if (OnPortCheck) OnPortCheck(*this, client, portArgument, allowed);
}

// ---- login and session -----------------------------------------------------------------

void TFTPServer::CommandPASS(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    // One USER allows one PASS: a failed attempt below moves the state back to
    // ftpcWaitingUserCode, so the next password is refused until USER is sent again.
    if (client.FtpState != TFtpCtrlState::ftpcWaitingPassword) {
        answer = "503 Login with USER first.";
        return;
    }
    client.CurCmdType = FtpCmd::PASS;
    client.PassWord = TrimControls(params);
    bool authenticated = false;
    bool antiHammering = false;
    bool answerFinal = false;
    client.LoginPaused = false;
    TriggerLoginCheck(client, client.UserName, client.PassWord, authenticated, answer, antiHammering, answerFinal);
    if (authenticated) {
        client.FtpState = TFtpCtrlState::ftpcReady;
        client.SetDirectory("\\");
        return;
    }
    if (answerFinal) {
        // The handler's own reply goes out unchanged.
    } else if (antiHammering) {
        // Failures are counted per address, across its connections: each
        // one adds its pause behind the pauses the address already waits
        // for, so guessing on many connections at once is no faster.
        client.LoginPauseUntilMs = loginPauses_->Add(client.GetPeerAddr(), MonotonicMs(), kLoginPauseMs);
        client.LoginPaused = true;
        // Input stops here and stays stopped until CheckDelayedLoginReply resumes it; without that
        // later call the session would hang.
        client.PauseInput();
        // The hyphen after 530 opens a multi-line reply, so the client keeps waiting until the
        // closing "530 " line is sent at the end of the pause.
        answer = "530-Anti-hammering pause...";
    } else {
        answer = "530 Login incorrect.";
    }
    // Reached by each kind of failure, including the one where the handler supplied its own final
    // answer.
    client.FtpState = TFtpCtrlState::ftpcWaitingUserCode;
}

// Example with pauseMs 2000: two failures at now = 1000 return 3000 and 5000, and a third at 4000
// returns 7000, because it queues behind the 5000 still running.
uint64_t FtpLoginPauseTable::Add(const std::string& address, uint64_t now, uint64_t pauseMs) {
    std::lock_guard<std::mutex> hold(lock_);
    // Sweeps the entries of all addresses, not just this one, so the map keeps only pauses that
    // are still running. erase returns the next valid iterator, which is why the loop header has
    // no increment.
    for (auto it = until_.begin(); it != until_.end();) it = it->second <= now ? until_.erase(it) : std::next(it);
    // A new address starts at 0, so the max below makes its pause count from now.
    uint64_t& until = until_[address];
    until = std::max(until, now) + pauseMs;
    return until;
}

// Does nothing for sessions that are not paused or whose time is not up. The flag is cleared
// before the reply goes out, so a later tick cannot send it twice, and input resumes last, so
// commands the client sent meanwhile are answered after the 530.
void TFTPServer::CheckDelayedLoginReply(TFtpCtrlSocket& client) {
    if (!client.LoginPaused || MonotonicMs() < client.LoginPauseUntilMs) return;
    client.LoginPaused = false;
    SendAnswer(client, "530 Login incorrect.");
    client.ResumeInput();
}

void TFTPServer::CommandSYST(TFtpCtrlSocket& client, std::string&, std::string&, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::SYST;
    answer = "215 Morvane Tellar FTP Server on Windows NT.";
}

void TFTPServer::CommandTYPE(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::TYPE;
    // Matching uses a trimmed upper-case copy, so "a n" passes as "A N", while the replies quote
    // params as received.
    const std::string t = UpperAscii(TrimControls(params));
    if (t == "A" || t == "A N" || t == "I" || t == "Z") {
        answer = "200 Type set to " + params + ".";
        client.BinaryMode = t == "I";
    } else {
        answer = "500 \"TYPE " + params + "\": command not understood.";
    }
}

void TFTPServer::CommandQUIT(TFtpCtrlSocket& client, std::string&, std::string&, std::string& answer) {
    client.CurCmdType = FtpCmd::QUIT;
    answer = "221 " + GoodByeMessage;
    // The close is posted instead of done here, since the goodbye text in answer still has to be
    // sent on this connection.
    PostClientMessage(WM_FTPSRV_CLOSE_REQUEST, client);
}

void TFTPServer::CommandAUTH(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer) {
    if (!SslEnabled) {
        answer = "501 SSL/TLS encryption not supported on this server. Contact server admin for enabling it.";
        return;
    }
    if (LoggedIn(client)) {
        // AUTH asks for a new login; a second login would stack a second
        // connection reservation on the first.
        answer = "503 Already logged in.";
        return;
    }
    TSslFtpServer::CommandAUTH(client, keyword, params, answer);
}

// A true result means the command must stop with the answer set here; on false, answer is
// untouched. path is only tested, and the reply quotes name instead.
bool TFTPServer::RefusedAsSpecialFile(const std::string& path, const std::string& name, std::string& answer,
                                      const char* code) {
    if (!IsSpecialFile(path)) return false;
    answer = std::string(code) + " \"" + name + "\": not a regular file.";
    return true;
}

// ---- FEAT and MD5 ------------------------------------------------------------------------

std::string TFTPServer::FeatureList(bool modeZ, bool tls) {
    // One space before each feature (RFC 2389). File names are UTF-8 on
    // this system, and MFMT keeps upload times; MODE Z is offered only to a
    // client that may use it, TLS only when the server has it.
    std::vector<std::string> lines = {"211-Extensions supported:", " SIZE", " REST STREAM", " PASV", " MDTM",
                                      " MDTM YYYYMMDDHHMMSS[+-TZ] filename",
                                      " MLST size*;type*;perm*;create*;modify*;", " MFMT", " UTF8"};
    if (modeZ) lines.push_back(" MODE Z");
    lines.push_back(" MD5");
    if (tls) {
        for (const char* line : {" AUTH TLS", " PROT", " CCC", " PBSZ"}) lines.push_back(line);
    }
    lines.push_back(" CHPWD");
    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

void TFTPServer::CommandFEAT(TFtpCtrlSocket& client, std::string&, std::string&, std::string& answer) {
    // The feature lines go out as they are; the answer (and its log line)
    // is the closing line.
    ftpServerClientClass* session = FtpSessionOf(client);
    const ftpServerThread* thread = session ? session->ServerThread : nullptr;
    // With no server thread to ask, MODE Z is listed. Otherwise the list follows what
    // DecideModeCommand says to a Z request from this peer under the server's two MODE Z settings.
    const bool modeZ = !thread || DecideModeCommand(true, "Z", thread->ModeZEnabled(), thread->ModeZDisabledForLAN(),
                                                    client.GetPeerAddr(), false).modeZ;
    client.Socket().Send(FeatureList(modeZ, SslEnabled));
    // The code must equal that of the "211-" line opening FeatureList, because a multi-line reply
    // ends at the line repeating its code followed by a blank.
    answer = "211 END";
}

// MD5 answers from the server's index only.
void TFTPServer::CommandMD5(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    ftpServerClientClass* session = FtpSessionOf(client);
    if (!session || !LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    session->ActivityCode = 2;
    ftpServerThread* thread = session->ServerThread;
    const std::string path = BuildFilePath(client, client.Directory(), params);
    // An empty digest means there is no entry. The setting is tested before the digest, so with
    // IndexWithMD5 off the client gets 502 whether or not the file was found.
    const std::string digest = thread ? thread->LookUpMd5(session->UserName, path) : std::string();
    if (!thread || !thread->IndexWithMD5())
        answer = "502 Command not enabled by admin.";
    else if (!digest.empty())
        answer = "251 " + digest;
    else
        answer = "504 Bad file name or not indexed.";
}

// ---- PORT and PASV ---------------------------------------------------------------------

bool TFTPServer::PortNamesClient(const std::string& portArgument, const std::string& peerAddress) {
    if (!HasCharCount(portArgument, 5, ',')) return false;
    std::string text = portArgument;
    const size_t last = text.rfind(',');
    // The test for last == 0 keeps last - 1 from wrapping around to the largest size_t, which
    // would search the whole text again.
    const size_t secondLast = last == std::string::npos || last == 0 ? std::string::npos : text.rfind(',', last - 1);
    if (secondLast == std::string::npos) return false;
    return ReplaceChar(text.substr(0, secondLast), ',', '.') == peerAddress;
}

// The FXP rule can only narrow the base class's verdict. It looks at the address alone, so an
// OnPortCheck handler that allowed the command does not change the result here.
bool TFTPServer::AcceptPortTarget(TFtpCtrlSocket& client, const std::string& address, int port) {
    if (!TSslFtpServer::AcceptPortTarget(client, address, port)) return false;
    return !FxpDisabled || address == client.GetPeerAddr();
}

bool TFTPServer::AcceptPassivePeer(TFtpCtrlSocket& client, const std::string& peerAddress) {
    return !FxpDisabled || peerAddress == client.GetPeerAddr();
}

void TFTPServer::CommandPORT(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer) {
    // The old data connection goes before any check, so even a refused PORT ends it.
    DropDataConnection(client);
    bool allowed = !FxpDisabled || PortNamesClient(params, client.GetPeerAddr());
    TriggerPortCheck(client, params, allowed);
    if (!allowed) {
        answer = "501 Bad PORT syntax and FXP not allowed.";
        return;
    }
    TSslFtpServer::CommandPORT(client, keyword, params, answer);
    // Only a 200 reply shows that the base class accepted the target; after any other reply the
    // passive port is kept.
    if (answer.rfind("200", 0) == 0 && client.PassiveMode) FreeCurrentPasvPort(client);
}

void TFTPServer::CommandPASV(TFtpCtrlSocket& client, std::string& keyword, std::string& params, std::string& answer) {
    DropDataConnection(client);
    // PasvIpAddr belongs to the whole component and is replaced for this one reply. Without the
    // lock, an update by the server thread in between would be lost when the old value is put
    // back.
    std::lock_guard<std::mutex> lock(PasvLock);
    const std::string configured = PasvIpAddr;
    const std::string peer = client.GetPeerAddr();
    // A loopback peer gets the loopback address, and a non-public peer gets a LAN address if the
    // configured one is public. In all other cases the configured address is announced.
    if (peer == "127.0.0.1")
        PasvIpAddr = "127.0.0.1";
    else if (!IsPublicIPv4(peer) && IsPublicIPv4(configured))
        PasvIpAddr = LanAddressOfSameClass(peer);
    try {
        TSslFtpServer::CommandPASV(client, keyword, params, answer);
    } catch (...) {
        // Restored on this path too; otherwise an exception would leave this client's address in
        // place for later clients.
        PasvIpAddr = configured;
        throw;
    }
    PasvIpAddr = configured;
}

}  // namespace tellar
