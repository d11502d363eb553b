/*
 * Adds TLS to the FTP engine, for control connections and for data connections. The constructor
 * registers four more commands; AUTH, or the connect trigger with implicit TLS, secures the
 * control connection, and PROT sets ProtP, which the data connection hooks read to decide whether
 * to secure a transfer. Both kinds of socket start through StartTls, and the handshake result
 * arrives later in TransferSslHandshakeDone. CurFtpSslType records how the control connection was
 * secured, and CCC takes it back to plain text once its reply has gone out.
 */
#include "engine/ftp/protocol/SslFtpServer.h"

namespace tellar {

// The lambdas keep a plain this pointer, which holds because the command table is a member of the
// same non-copyable object. These entries count towards kMaxCommands.
TSslFtpServer::TSslFtpServer(EventLoop& loop) : TFtpServer(loop) {
#define TELLAR_FTP_CMD(word, fn) \
    AddCommand(word, [this](TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a) { fn(c, k, p, a); })
    TELLAR_FTP_CMD("AUTH", CommandAUTH);
    TELLAR_FTP_CMD("PROT", CommandPROT);
    TELLAR_FTP_CMD("PBSZ", CommandPBSZ);
    TELLAR_FTP_CMD("CCC", CommandCCC);
#undef TELLAR_FTP_CMD
}

// Implicit and explicit types exclude each other. A conflicting set, such as ftpImplizitSsl with
// ftpAuthTls, empties the stored types before the throw, so a caller that catches the exception
// has a server that answers AUTH with 500, not one with its former types.
void TSslFtpServer::SetFtpSslTypes(const TFtpSslTypes& value) {
    if (value == sslTypes_) return;
    if (value.ftpImplizitSsl && value.AnyExplicit()) {
        sslTypes_ = TFtpSslTypes{};
        throw FtpServerException("Option ftpImplizitSsl cannot be combined with explizit SSL types.");
    }
    sslTypes_ = value;
}

void TSslFtpServer::SendAnswer(TFtpCtrlSocket& client, std::string answer) {
    // AUTH sent its reply below TLS already.
    if (client.CurCmdType == FtpCmd::AUTH && answer.empty()) return;
    TFtpServer::SendAnswer(client, std::move(answer));
}

// True means only that the handshake has begun. False means there is no SslContext or the socket
// refused, and each caller reports that in its own way.
bool TSslFtpServer::StartTls(TFtpCtrlSocket& client, AsyncSocket& socket, bool dataConnection) {
    if (!SslContext) return false;
    TFtpCtrlSocket* c = &client;
    AsyncSocket* s = &socket;
    // Set before the start so that no result can be missed. The callback holds raw pointers, so
    // connection and socket must outlive the handshake.
    socket.OnTlsHandshakeDone = [this, c, s, dataConnection](int error) {
        TransferSslHandshakeDone(*c, *s, dataConnection, error);
    };
    // A data connection sends no session tickets: on an upload they would be
    // the only bytes the client never reads, and its reset on close would
    // discard upload data not yet read here.
    if (!socket.StartTlsServer(SslContext, !dataConnection)) {
        socket.OnTlsHandshakeDone = nullptr;
        return false;
    }
    return true;
}

void TSslFtpServer::TransferSslHandshakeDone(TFtpCtrlSocket& client, AsyncSocket& socket, bool dataConnection,
                                             int error) {
    // The event handler can set disconnect to reject a handshake that succeeded. For a data
    // connection that counts like an error and aborts the transfer; the control connection is
    // closed here only on disconnect.
    bool disconnect = false;
    if (OnSslHandshakeDone) OnSslHandshakeDone(*this, socket, error, disconnect);
    if ((error != 0 || disconnect) && dataConnection) {
        // Flag and text are set before the message is posted, so they are in place when it is
        // handled.
        client.AbortingTransfer = true;
        client.TransferError = "SSL handshake failed";
        PostClientMessage(WM_FTPSRV_ABORT_TRANSFER, client);
    } else if (disconnect) {
        socket.CloseDelayed();
    }
}

// ---- commands ------------------------------------------------------------------

bool TSslFtpServer::RefusedBeforeLogin(const TFtpCtrlSocket& client, bool offered, const std::string& keyword,
                                       std::string& answer) const {
    // Tested before the login, so a command that is not offered gets the 500 reply whether or not
    // the client is logged in. On true the answer is filled in and the caller just returns.
    if (!offered) {
        answer = "500 '" + keyword + "': command not understood.";
        return true;
    }
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return true;
    }
    return false;
}

void TSslFtpServer::CommandAUTH(TFtpCtrlSocket& client, std::string& keyword, std::string& params,
                                std::string& answer) {
    if (sslTypes_.Empty() || sslTypes_.ftpImplizitSsl) {
        answer = "500 '" + keyword + "': command not understood.";
        return;
    }
    // SendAnswer recognises the empty answer of a successful AUTH by this code.
    client.CurCmdType = FtpCmd::AUTH;
    TCurFtpSslType chosen;
    if (params == "TLS" && sslTypes_.ftpAuthTls)
        chosen = TCurFtpSslType::curftpAuthTls;
    else if (params == "SSL" && sslTypes_.ftpAuthSsl)
        chosen = TCurFtpSslType::curftpAuthSsl;
    else if (params == "TLS-C" && sslTypes_.ftpAuthTlsC)
        chosen = TCurFtpSslType::curftpAuthTlsC;
    else if (params == "TLS-P" && sslTypes_.ftpAuthTlsP)
        chosen = TCurFtpSslType::curftpAuthTlsP;
    else {
        answer = "504 Auth type '" + params + "' not supported";
        return;
    }
    AsyncSocket& socket = client.Socket();
    try {
        if (socket.Tls() == TlsState::None) {
            // Commands sent behind AUTH in plain text are not the client's
            // under TLS: a man in the middle may have put them there.
            client.DiscardInput();
            // Started before the 234 goes out, so that a failure can still be answered with 431 by
            // the catch below.
            if (!StartTls(client, socket, false)) throw FtpServerException("TLS cannot start");
            std::string reply = "234 Using authentication type " + params;
            // This reply bypasses SendAnswer, so the answer trigger is called here and the line
            // end added by hand. SslSendPlain is needed because TLS is already started on the
            // socket, while the client expects the 234 in plain text.
            TriggerSendAnswer(client, reply);
            reply += "\r\n";
            client.SslSendPlain(reply.data(), reply.size());
            client.CurFtpSslType = chosen;
            answer.clear();
        } else if (socket.TlsEstablished()) {
            answer = socket.TlsVersionNumber() >= 0x0300 ? "234 Auth type already set. SSL re-negotiation allowed"
                                                         : "234 Auth type already set.";
            client.CurFtpSslType = chosen;
        } else {
            answer = "502 SSL/TLS authentication not allowed";
        }
        // Ends any login: LoggedIn needs ftpcReady, so USER and PASS must follow again.
        client.FtpState = TFtpCtrlState::ftpcWaitingUserCode;
        // Only TLS-P starts with protected data connections. After AUTH TLS, a LIST runs in plain
        // text until the client sends PROT P.
        client.ProtP = client.CurFtpSslType == TCurFtpSslType::curftpAuthTlsP;
    } catch (const std::exception&) {
        client.CurFtpSslType = TCurFtpSslType::curftpSslNone;
        socket.OnTlsHandshakeDone = nullptr;
        answer = "431 Could not initialize " + params + " connection";
    }
}

void TSslFtpServer::CommandPROT(TFtpCtrlSocket& client, std::string& keyword, std::string& params,
                                std::string& answer) {
    if (RefusedBeforeLogin(client, !sslTypes_.Empty(), keyword, answer)) return;
    client.CurCmdType = FtpCmd::PROT;
    if (!client.Socket().TlsEstablished()) {
        answer = "533 PROT requires a secure connection";
        return;
    }
    // Takes effect on data connections opened later. Levels S and E, and unknown ones, leave ProtP
    // as it was.
    if (params == "C" || params == "P") {
        client.ProtP = params == "P";
        answer = "200 Protection level set to " + params;
    } else if (params == "S" || params == "E") {
        answer = "504 Protection level '" + params + "' not supported";
    } else {
        answer = "504 Protection level '" + params + "' not recognized";
    }
}

void TSslFtpServer::CommandPBSZ(TFtpCtrlSocket& client, std::string& keyword, std::string&, std::string& answer) {
    if (RefusedBeforeLogin(client, !sslTypes_.Empty(), keyword, answer)) return;
    if (client.Socket().TlsEstablished()) {
        client.CurCmdType = FtpCmd::PBSZ;
        // The size is 0 whatever the client asked for, as TLS does its own framing.
        answer = "200 PBSZ set to 0";
    } else {
        answer = "533 PBSZ requires a secure connection";
    }
}

void TSslFtpServer::CommandCCC(TFtpCtrlSocket& client, std::string& keyword, std::string& params,
                               std::string& answer) {
    if (RefusedBeforeLogin(client, !sslTypes_.Empty() && !sslTypes_.ftpImplizitSsl, keyword, answer)) return;
    client.CurCmdType = FtpCmd::CCC;
    if (!client.Socket().TlsEstablished()) {
        answer = "533 CCC requires a secure connection";
        return;
    }
    if (client.CurFtpSslType != TCurFtpSslType::curftpSslNone) {
        answer = "200 CCC OK Continue using plaintext commands";
        // TLS cannot stop here, because the 200 reply must still travel under it. ClientDataSent
        // stops it after the send. ProtP is left alone, so data connections keep their protection
        // level.
        client.CccRequested = true;
        // The client's close_notify may come before ours.
        client.Socket().AllowPlainAfterTls(true);
    } else {
        answer = "504 Auth type '" + params + "' not supported";
    }
}

// ---- events ---------------------------------------------------------------------

void TSslFtpServer::ClientDataSent(TFtpCtrlSocket& client, int error) {
    if (client.CccRequested) {
        if (error == 0) {
            client.Socket().StopTls();
            client.CurFtpSslType = TCurFtpSslType::curftpSslNone;
        }
        client.CccRequested = false;
    }
    TFtpServer::ClientDataSent(client, error);
}

void TSslFtpServer::TriggerClientConnect(TFtpCtrlSocket& client, int error) {
    TFtpServer::TriggerClientConnect(client, error);
    // The connect handler may have dropped the client, so IsClient checks the pointer before
    // anything is read through it.
    if (!IsClient(&client) || !client.Socket().Connected() || !sslTypes_.ftpImplizitSsl) return;
    client.CurFtpSslType = TCurFtpSslType::curftpImplizitSsl;
    if (!StartTls(client, client.Socket(), false)) {
        client.CurFtpSslType = TCurFtpSslType::curftpSslNone;
        // Takes the place of the greeting; the socket closes once it has been sent.
        client.Banner = "Fatal error on initializing SSL";
        client.StartConnection();
        client.Socket().CloseWhenSent();
    }
}

void TSslFtpServer::ClientPassiveSessionAvailable(TFtpCtrlSocket& client, int error) {
    TFtpServer::ClientPassiveSessionAvailable(client, error);
    if (!client.PassiveConnected || client.PassiveStart || !client.ProtP) return;
    AsyncSocket& data = client.Data();
    // The session-connected triggers make the same Tls test, so a data socket secured here is not
    // started a second time there.
    if (!data.Connected() || data.Tls() != TlsState::None) return;
    if (!StartTls(client, data, true)) {
        SendAnswer(client, "431 Could not initialize SSL connection");
        // The data connection is ended without a transfer reply.
        client.AbortingTransfer = true;
        client.TransferError.clear();
        PostClientMessage(WM_FTPSRV_ABORT_TRANSFER, client);
    }
}

void TSslFtpServer::TriggerStorSessionConnected(TFtpCtrlSocket& client, int error) {
    TFtpServer::TriggerStorSessionConnected(client, error);
    AsyncSocket& data = client.Data();
    // Active connections arrive here still plain and get TLS now; a passive one already secured
    // passes through.
    if (error != 0 || !client.ProtP || !data.Connected() || data.Tls() != TlsState::None) return;
    if (!StartTls(client, data, true)) {
        client.AbortingTransfer = true;
        client.TransferError = "Fatal error on initializing SSL";
        PostClientMessage(WM_FTPSRV_ABORT_TRANSFER, client);
    }
}

void TSslFtpServer::TriggerRetrSessionConnected(TFtpCtrlSocket& client, int error) {
    TFtpServer::TriggerRetrSessionConnected(client, error);
    AsyncSocket& data = client.Data();
    if (error != 0 || !client.ProtP || data.Tls() != TlsState::None) return;
    if (!StartTls(client, data, true)) {
        client.AbortingTransfer = true;
        // Unlike the upload trigger, this one posts no abort message: the failure reaches the
        // caller as an exception, with AbortingTransfer already set.
        throw FtpServerException("Fatal error on initializing SSL");
    }
}

}  // namespace tellar
