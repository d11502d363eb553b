#include "engine/ftp/protocol/FtpServerEngine.h"

#include "common/TextHelpers.h"
#include "engine/ftp/protocol/FtpCommandLine.h"
#include "platform/Numbers.h"
#include "platform/net/SocketErrors.h"
#include "platform/TextCase.h"

#include <filesystem>
#include <system_error>

namespace tellar {

const char* const TFtpServer::kLoginFirst = "530 Please login with USER and PASS.";

// The command table. Every line first passes the server thread's command
// filter (server/FtpServerThread.cpp:FtpServerCommandFilter: path-text check,
// the "<" line of the native log; OPTS and CHPWD are answered there), and
// every answer its answer hook (FtpServerAnswerToClient: the ">" native line
// or the W3C line), except the transfers marked T, whose W3C line is written
// when their data connection closes (server/FtpTransferAccounting.cpp:
// FtpServerRetrSessionClosed, FtpServerStorSessionClosed).
//
//   verb        handler (file:function)                       check (FtpServerThread.cpp)
//   USER        protocol/FtpCommands.cpp:CommandUSER           -
//   PASS        server/FtpServerComponent.cpp:CommandPASS      FtpServerLoginCheck
//   CWD, CDUP   protocol/FtpCommands.cpp:CommandCWD, CommandCDUP
//               -> server/FileCommands.cpp:CommandChangeDir    FtpServerChangeDirCheck
//   PWD, XPWD   protocol/FtpCommands.cpp:CommandPWD, CommandXPWD  -
//   LIST, NLST, MLSD (T)
//               protocol/FtpCommands.cpp:CommandLIST, CommandNLST, CommandMLSD
//               -> server/ListingCommands.cpp:CommandDirectory FtpServerListDirectoryCheck
//   MLST        server/ListingCommands.cpp:CommandMLST         FtpServerListDirectoryCheck
//   RETR (T)    server/FtpTransfers.cpp:CommandRETR            FtpServerValidateGet
//   STOR, APPE (T)
//               server/FtpTransfers.cpp:CommandSTOR, CommandAPPE  FtpServerValidatePut
//   STOU        protocol/FtpCommands.cpp:CommandSTOU           FtpServerValidatePut
//   REST, SIZE, MODE
//               server/FtpTransfers.cpp:CommandREST, CommandSIZE, CommandMODE
//                                                              SIZE: FtpServerValidateSize
//   DELE        server/FileCommands.cpp:CommandDELE            FtpServerValidateDele
//   RNFR, RNTO  server/FileCommands.cpp:CommandRNFR, CommandRNTO
//                                                              FtpServerValidateRnFr, FtpServerValidateRnTo
//   MKD, XMKD   server/FileCommands.cpp:CommandMKD             FtpServerMakeDirectory
//   RMD, XRMD   server/FileCommands.cpp:CommandRMD             FtpServerValidateRmd
//   MDTM        server/FileCommands.cpp:CommandMDTM            -
//   MFMT        protocol/FtpCommands.cpp:CommandMFMT           -
//   TYPE, SYST, QUIT
//               server/FtpServerComponent.cpp:CommandTYPE, CommandSYST, CommandQUIT  -
//   FEAT, MD5   server/FtpServerComponent.cpp:CommandFEAT, CommandMD5  MD5: the index
//   PORT        server/FtpServerComponent.cpp:CommandPORT
//               -> protocol/FtpDataConnection.cpp:CommandPORT  FtpServerPortCheck
//   PASV        server/FtpServerComponent.cpp:CommandPASV
//               -> protocol/FtpDataConnection.cpp:CommandPASV  -
//   ABOR        protocol/FtpDataConnection.cpp:CommandABOR     -
//   NOOP, STRU, OVER (an overlong line)
//               protocol/FtpCommands.cpp:CommandNOOP, CommandSTRU, CommandOverflow  -
//   AUTH        server/FtpServerComponent.cpp:CommandAUTH
//               -> protocol/SslFtpServer.cpp:CommandAUTH       -
//   PBSZ, PROT, CCC
//               protocol/SslFtpServer.cpp:CommandPBSZ, CommandPROT, CommandCCC  -

TFtpServer::TFtpServer(EventLoop& loop)
    : loop_(loop),
      target_(std::make_unique<MessageTarget>(loop, [this](Message& m) { HandleMessage(m); })),
      listener_(std::make_unique<Listener>(loop)),
      clientClass_([](EventLoop& l) { return std::make_unique<TFtpCtrlSocket>(l); }),
      clients_(loop) {
    // A connection over MaxClients is told so and closed once that is sent.
    clients_.OnServerFull = [this](TFtpCtrlSocket& client) {
        client.Banner = "421 Too many users connected.";
        client.StartConnection();
        PostClientMessage(WM_FTPSRV_CLOSE_REQUEST, client);
    };
    // Handlers go through the virtual operations, so a derived server's
    // replacements run from the same table.
#define TELLAR_FTP_CMD(word, fn) \
    AddCommand(word, [this](TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) { fn(c, k, p, a); })
    TELLAR_FTP_CMD("PORT", CommandPORT);
    TELLAR_FTP_CMD("STOR", CommandSTOR);
    TELLAR_FTP_CMD("RETR", CommandRETR);
    TELLAR_FTP_CMD("CWD", CommandCWD);
    TELLAR_FTP_CMD("XPWD", CommandXPWD);
    TELLAR_FTP_CMD("PWD", CommandPWD);
    TELLAR_FTP_CMD("USER", CommandUSER);
    TELLAR_FTP_CMD("PASS", CommandPASS);
    TELLAR_FTP_CMD("LIST", CommandLIST);
    TELLAR_FTP_CMD("NLST", CommandNLST);
    TELLAR_FTP_CMD("TYPE", CommandTYPE);
    TELLAR_FTP_CMD("SYST", CommandSYST);
    TELLAR_FTP_CMD("QUIT", CommandQUIT);
    TELLAR_FTP_CMD("DELE", CommandDELE);
    TELLAR_FTP_CMD("SIZE", CommandSIZE);
    TELLAR_FTP_CMD("REST", CommandREST);
    TELLAR_FTP_CMD("RNFR", CommandRNFR);
    TELLAR_FTP_CMD("RNTO", CommandRNTO);
    TELLAR_FTP_CMD("MKD", CommandMKD);
    TELLAR_FTP_CMD("RMD", CommandRMD);
    TELLAR_FTP_CMD("ABOR", CommandABOR);
    TELLAR_FTP_CMD("PASV", CommandPASV);
    TELLAR_FTP_CMD("NOOP", CommandNOOP);
    TELLAR_FTP_CMD("CDUP", CommandCDUP);
    TELLAR_FTP_CMD("APPE", CommandAPPE);
    TELLAR_FTP_CMD("STRU", CommandSTRU);
    TELLAR_FTP_CMD("XMKD", CommandMKD);
    TELLAR_FTP_CMD("XRMD", CommandRMD);
    TELLAR_FTP_CMD("MDTM", CommandMDTM);
    TELLAR_FTP_CMD("MODE", CommandMODE);
    TELLAR_FTP_CMD("OVER", CommandOverflow);
    TELLAR_FTP_CMD("STOU", CommandSTOU);
    TELLAR_FTP_CMD("FEAT", CommandFEAT);
    TELLAR_FTP_CMD("MLST", CommandMLST);
    TELLAR_FTP_CMD("MLSD", CommandMLSD);
    TELLAR_FTP_CMD("MFMT", CommandMFMT);
    TELLAR_FTP_CMD("MD5", CommandMD5);
#undef TELLAR_FTP_CMD
}

TFtpServer::~TFtpServer() {
    destroying_ = true;
    // Connections go first: their sockets close without raising events.
    sessionCount_->fetch_sub(clients_.Count());
    ownSessions_ = 0;
    clients_.Clear();
    listener_.reset();
    target_.reset();
}

// ---- listening and accepting ---------------------------------------------------

void TFtpServer::Start() {
    if (listener_->Listening()) return;
    uint16_t port = 21;
    if (!SameText(Port, "ftp")) {
        const auto value = ParseInt64(Port);
        if (!value || *value < 0 || *value > 65535) throw FtpServerException("Invalid port '" + Port + "'");
        port = static_cast<uint16_t>(*value);
    }
    // A failed accept takes nothing; the listener pauses and goes on.
    listener_->OnAccept = [this](SocketHandle& handle) {
        if (acceptDispatcher_)
            acceptDispatcher_(std::move(handle));
        else
            AcceptClient(std::move(handle));
    };
    if (!listener_->Listen(Addr, port)) {
        const int error = listener_->LastError();
        throw FtpServerException("Cannot listen on " + Addr + ":" + std::to_string(port) + ": " +
                                 SocketErrorText(error) + " (#" + std::to_string(error) + ")");
    }
    TriggerServerStart();
}

void TFtpServer::Stop() {
    const bool wasListening = listener_->Listening();
    listener_->Close();
    if (wasListening && !destroying_) TriggerServerStop();
}

bool TFtpServer::Active() const { return listener_->Listening(); }

uint16_t TFtpServer::ListeningPort() const { return listener_->LocalPort(); }

void TFtpServer::AcceptClient(SocketHandle handle) {
    if (!handle.Valid()) return;
    const uint32_t number = clients_.NextId();
    std::unique_ptr<TFtpCtrlSocket> made = clientClass_(loop_);
    TFtpCtrlSocket& client = *made;
    client.Name = "ClientWSocket" + std::to_string(number);
    client.DataSocketName = "DataWSocket" + std::to_string(number);
    client.ID = number;
    client.Banner = Banner;
    if (!client.Dup(std::move(handle))) return;
    // Replies are small and each waits for the client: without this a reply
    // that follows another unacknowledged one (the 226 after a 150) is held
    // back until the client's delayed acknowledgement, some 40 ms a transfer.
    client.Socket().SetNoDelay(true);
    clients_.Add(std::move(made));
    // Counted with the sessions of every loop of the server: the newest one
    // is the one over the limit.
    const int open = sessionCount_->fetch_add(1) + 1;
    ++ownSessions_;

    client.OnCommand = [this](TFtpCtrlSocket& c, const char* line, int length) { ClientCommand(c, line, length); };
    client.OnSessionClosed = [this](TFtpCtrlSocket& c, int e) { ClientSessionClosed(c, e); };
    client.OnDataSent = [this](TFtpCtrlSocket& c, int e) { ClientDataSent(c, e); };
    client.Options.ftpCdupHome = Options.ftpsCdupHome;
    client.Options.ftpCwdCheck = Options.ftpsCwdCheck;
    const uint32_t id = client.ID;

    try {
        TriggerClientConnect(client, 0);
    } catch (const std::exception&) {
        // A failing connect handler refuses nothing by itself.
    }
    TFtpCtrlSocket* still = FindClientById(id);
    // Refused by the handler (closed), or already greeted by it.
    if (!still || !still->Socket().Connected() || still->FtpState != TFtpCtrlState::ftpcInvalid) return;
    if (MaxClients > 0 && open > MaxClients && clients_.OnServerFull)
        clients_.OnServerFull(*still);
    else
        still->StartConnection();
}

// ---- clients -----------------------------------------------------------------

TFtpCtrlSocket* TFtpServer::GetClient(int index) const {
    return clients_.At(index);
}

bool TFtpServer::IsClient(const TFtpCtrlSocket* client) const {
    return clients_.Contains(client);
}

TFtpCtrlSocket* TFtpServer::FindClientById(uint32_t id) const {
    return clients_.Find(id);
}

void TFtpServer::DisconnectAll() {
    while (TFtpCtrlSocket* first = clients_.At(0)) WMFtpSrvClientClosed(*first);
}

void TFtpServer::Disconnect(TFtpCtrlSocket& client) {
    if (!IsClient(&client)) throw FtpServerException("Disconnect: Not one of our clients");
    WMFtpSrvClientClosed(client);
}

void TFtpServer::AddCommand(const std::string& keyword, CommandHandler handler) {
    if (commandCount_ >= kMaxCommands) throw FtpServerException("Too many command");
    commands_[static_cast<size_t>(commandCount_)] = Command{keyword, std::move(handler)};
    ++commandCount_;
}

// ---- dispatching -----------------------------------------------------------------

void TFtpServer::ClientCommand(TFtpCtrlSocket& client, const char* line, int length) {
    std::string answer;
    try {
        const std::string text = StripTelnetCommands(std::string_view(line, static_cast<size_t>(length)));
        FtpCommandParts parts = SplitCommandLine(text);
        std::string keyword = std::move(parts.keyword);
        std::string params = std::move(parts.params);
        TriggerClientCommand(client, keyword, params, answer);
        if (!answer.empty()) {
            SendAnswer(client, answer);
            return;
        }
        if (keyword.empty()) {
            SendAnswer(client, "500 '" + params + "': command not understood.");
            return;
        }
        for (int i = 0; i < commandCount_; ++i) {
            Command& command = commands_[static_cast<size_t>(i)];
            if (!command.handler || command.keyword != keyword) continue;
            command.handler(client, keyword, params, answer);
            if (client.ReplyDeferred) {
                client.ReplyDeferred = false;  // the reply comes from whoever finishes the command
                return;
            }
            SendAnswer(client, answer);
            return;
        }
        SendAnswer(client, "500 '" + keyword + "': command not understood.");
    } catch (const std::filesystem::filesystem_error& e) {
        // Its text names physical paths: only the reason goes out.
        SendAnswer(client, "501 " + e.code().message());
    } catch (const std::bad_alloc&) {
        SendAnswer(client, "501 Out of memory");
    } catch (const std::exception& e) {
        SendAnswer(client, std::string("501 ") + e.what());
    }
}

void TFtpServer::SendAnswer(TFtpCtrlSocket& client, std::string answer) {
    // Replies echo what the client sent: its control bytes (a CR, a NUL)
    // never reach the reply or the log.
    answer = WithoutControlBytes(answer, true);
    try {
        TriggerSendAnswer(client, answer);
        client.SendAnswer(answer);
    } catch (...) {
        // An answer that cannot be sent is dropped.
    }
}

// ---- closing ---------------------------------------------------------------------

void TFtpServer::ClientSessionClosed(TFtpCtrlSocket& client, int) {
    // Never freed inside its own event.
    PostClientMessage(WM_FTPSRV_CLIENT_CLOSED, client);
}

void TFtpServer::ClientDataSent(TFtpCtrlSocket& client, int) {
    if (client.CloseRequest) {
        client.CloseRequest = false;
        PostClientMessage(WM_FTPSRV_CLOSE_REQUEST, client);
    }
}

bool TFtpServer::PostClientMessage(uint32_t msg, TFtpCtrlSocket& client, intptr_t lParam) {
    return target_ && target_->PostMessage(msg, client.ID, lParam);
}

void TFtpServer::HandleMessage(Message& message) {
    TFtpCtrlSocket* client = FindClientById(static_cast<uint32_t>(message.wParam));
    if (!client) return;  // the connection is gone
    switch (message.msg) {
        case WM_FTPSRV_CLOSE_REQUEST: WMFtpSrvCloseRequest(*client); break;
        case WM_FTPSRV_CLIENT_CLOSED: WMFtpSrvClientClosed(*client); break;
        case WM_FTPSRV_ABORT_TRANSFER: WMFtpSrvAbortTransfer(*client); break;
        case WM_FTPSRV_CLOSE_DATA: WMFtpSrvCloseData(*client); break;
        case WM_FTPSRV_START_SEND: WMFtpSrvStartSend(*client); break;
        case WM_FTPSRV_CONNECT_FAILED:
            if (client->Data().OnSessionClosed) {
                auto closed = client->Data().OnSessionClosed;
                closed(static_cast<int>(message.lParam));
            }
            break;
        default: break;
    }
}

void TFtpServer::WMFtpSrvCloseRequest(TFtpCtrlSocket& client) {
    if (client.Socket().AllSent())
        client.Socket().Close();
    else
        client.CloseRequest = true;
}

void TFtpServer::WMFtpSrvClientClosed(TFtpCtrlSocket& client) {
    std::unique_ptr<TFtpCtrlSocket> owned;
    try {
        if (client.DataSessionActive && client.Data().OnSessionClosed) {
            auto closed = client.Data().OnSessionClosed;
            closed(SocketError::kNotConnected);
        }
        if (client.PassiveMode) FreeCurrentPasvPort(client);
    } catch (...) {
    }
    owned = clients_.Take(&client);
    if (!owned) return;
    sessionCount_->fetch_sub(1);
    --ownSessions_;
    try {
        TriggerClientDisconnect(*owned, 0);
    } catch (...) {
    }
    // owned goes here, also when a step above raised.
}

void TFtpServer::WMFtpSrvStartSend(TFtpCtrlSocket& client) { StartSendData(client); }

// ---- paths -------------------------------------------------------------------------

std::string TFtpServer::ResolveVirtualPath(const std::string& directory, const std::string& argument) {
    std::string arg = SlashesToBackslashes(argument);
    std::string path;
    if (!arg.empty() && arg.front() == '\\') {
        path = arg;
    } else {
        path = directory.empty() ? std::string("\\") : directory;
        EnsureTrailingBackslash(path);
        path += arg;
    }
    if (path.empty() || path.front() != '\\') path.insert(0, 1, '\\');
    std::string full = FullPath(path, '\\');
    if (full.empty()) full = "\\";
    return full;
}

std::string TFtpServer::BuildFilePath(TFtpCtrlSocket& client, const std::string& directory,
                                      const std::string& fileName) {
    if (client.HomeDir.empty()) throw EFtpCtrlSocketException("No home folder");
    if (fileName.find('\0') != std::string::npos) throw EFtpCtrlSocketException("Invalid file name");
    const std::string virt = ResolveVirtualPath(directory, fileName);
    std::string home = client.HomeDir;
    EnsureTrailingSeparator(home, '/');
    return home + BackslashesToSlashes(virt.substr(1));
}

// ---- triggers ------------------------------------------------------------------------

void TFtpServer::TriggerServerStart() {
    if (OnStart) OnStart(*this);
}
void TFtpServer::TriggerServerStop() {
    if (OnStop) OnStop(*this);
}
void TFtpServer::TriggerAuthenticate(TFtpCtrlSocket& c, const std::string& u, const std::string& p, bool& ok) {
    if (OnAuthenticate) OnAuthenticate(*this, c, u, p, ok);
}
void TFtpServer::TriggerChangeDirectory(TFtpCtrlSocket& c, std::string& d, bool& ok) {
    if (OnChangeDirectory) OnChangeDirectory(*this, c, d, ok);
}
void TFtpServer::TriggerMakeDirectory(TFtpCtrlSocket& c, std::string& d, bool& ok) {
    if (OnMakeDirectory) OnMakeDirectory(*this, c, d, ok);
}
void TFtpServer::TriggerBuildDirectory(TFtpCtrlSocket& c, std::string& d, bool detailed) {
    if (OnBuildDirectory) OnBuildDirectory(*this, c, d, detailed);
}
void TFtpServer::TriggerAlterDirectory(TFtpCtrlSocket& c, std::string& d, bool detailed) {
    if (OnAlterDirectory) OnAlterDirectory(*this, c, d, detailed);
}
void TFtpServer::TriggerSendAnswer(TFtpCtrlSocket& c, std::string& answer) {
    if (OnAnswerToClient) OnAnswerToClient(*this, c, answer);
}
void TFtpServer::TriggerClientConnect(TFtpCtrlSocket& c, int e) {
    if (OnClientConnect) OnClientConnect(*this, c, e);
}
void TFtpServer::TriggerClientDisconnect(TFtpCtrlSocket& c, int e) {
    if (OnClientDisconnect) OnClientDisconnect(*this, c, e);
}
void TFtpServer::TriggerClientCommand(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) {
    if (OnClientCommand) OnClientCommand(*this, c, k, p, a);
}
void TFtpServer::TriggerStorSessionConnected(TFtpCtrlSocket& c, int e) {
    if (OnStorSessionConnected) OnStorSessionConnected(*this, c, c.Data(), e);
}
void TFtpServer::TriggerStorSessionClosed(TFtpCtrlSocket& c, int e) {
    if (OnStorSessionClosed) OnStorSessionClosed(*this, c, c.Data(), e);
}
void TFtpServer::TriggerValidatePut(TFtpCtrlSocket& c, std::string& f, bool& ok) {
    if (OnValidatePut) OnValidatePut(*this, c, f, ok);
}
void TFtpServer::TriggerValidateSize(TFtpCtrlSocket& c, std::string& f, bool& ok) {
    if (OnValidateSize) OnValidateSize(*this, c, f, ok);
}
void TFtpServer::TriggerValidateDele(TFtpCtrlSocket& c, std::string& f, bool& ok) {
    if (OnValidateDele) OnValidateDele(*this, c, f, ok);
}
void TFtpServer::TriggerValidateRmd(TFtpCtrlSocket& c, std::string& f, bool& ok) {
    if (OnValidateRmd) OnValidateRmd(*this, c, f, ok);
}
void TFtpServer::TriggerValidateRnFr(TFtpCtrlSocket& c, std::string& f, bool& ok) {
    if (OnValidateRnFr) OnValidateRnFr(*this, c, f, ok);
}
void TFtpServer::TriggerValidateRnTo(TFtpCtrlSocket& c, std::string& f, bool& ok) {
    if (OnValidateRnTo) OnValidateRnTo(*this, c, f, ok);
}
void TFtpServer::TriggerRetrSessionConnected(TFtpCtrlSocket& c, int e) {
    if (OnRetrSessionConnected) OnRetrSessionConnected(*this, c, c.Data(), e);
}
void TFtpServer::TriggerRetrSessionClosed(TFtpCtrlSocket& c, int e) {
    if (OnRetrSessionClosed) OnRetrSessionClosed(*this, c, c.Data(), e);
}
void TFtpServer::TriggerValidateGet(TFtpCtrlSocket& c, std::string& f, bool& ok) {
    if (OnValidateGet) OnValidateGet(*this, c, f, ok);
}
void TFtpServer::TriggerStorDataAvailable(TFtpCtrlSocket& c, const char* buf, int len, int e) {
    if (OnStorDataAvailable) OnStorDataAvailable(*this, c, c.Data(), buf, len, e);
}
void TFtpServer::TriggerRetrDataSent(TFtpCtrlSocket& c, int e) {
    if (OnRetrDataSent) OnRetrDataSent(*this, c, c.Data(), e);
}
void TFtpServer::TriggerGetUniqueFileName(TFtpCtrlSocket& c, std::string& name) {
    if (OnGetUniqueFileName) OnGetUniqueFileName(*this, c, name);
}
void TFtpServer::TriggerBuildFilePath(TFtpCtrlSocket& c, const std::string& d, const std::string& f,
                                      std::string& n) {
    if (OnBuildFilePath) OnBuildFilePath(*this, c, d, f, n);
}
void TFtpServer::TriggerValidateMfmt(TFtpCtrlSocket& c, std::string& f, bool& ok) {
    if (OnValidateMfmt) OnValidateMfmt(*this, c, f, ok);
}
void TFtpServer::TriggerCalculateMd5(TFtpCtrlSocket& c, std::string& f, std::string& md5, bool& ok) {
    if (OnCalculateMd5) OnCalculateMd5(*this, c, f, md5, ok);
}

}  // namespace tellar
