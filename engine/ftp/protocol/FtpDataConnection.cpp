// The data connections of TFtpServer: PORT and PASV, the passive port range,
// setting the data socket up for uploads, downloads and listings in active
// and passive mode, the send loop and its end, the closing replies and ABOR.
#include "engine/ftp/protocol/FtpServerEngine.h"

#include "engine/ftp/protocol/FtpCommandLine.h"
#include "platform/net/AddressText.h"
#include "platform/net/SocketErrors.h"

#include <cstring>

namespace tellar {

namespace {

bool ParseIPv4(const std::string& text, unsigned char out[4]) { return ParseIPv4Text(text, out); }

uint16_t DataPortNumber(const std::string& text) {
    // The default name stands for port 20. A number outside 1 to 65535, such as 70000, and text
    // that is no number both give 0.
    if (text == "ftp-data") return 20;
    try {
        const int value = std::stoi(text);
        return value > 0 && value < 65536 ? static_cast<uint16_t>(value) : 0;
    } catch (...) {
        return 0;
    }
}

}  // namespace

// ---- PORT and PASV -------------------------------------------------------------

bool TFtpServer::AcceptPortTarget(TFtpCtrlSocket&, const std::string&, int port) {
    // Privileged ports of other hosts are never a data target.
    return port >= 1024;
}

void TFtpServer::CommandPORT(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::PORT;
    FtpPortTarget target;
    // The target is parsed before it is judged, and nothing is stored until both steps succeed. A
    // refused PORT therefore leaves the earlier DataAddr and DataPort in place.
    if (!ParsePortArgument(params, target) || !AcceptPortTarget(client, target.address, target.port)) {
        answer = "501 Invalid PORT command.";
        return;
    }
    client.DataAddr = target.address;
    client.DataPort = std::to_string(target.port);
    answer = "200 Port command successful.";
}

void TFtpServer::CommandPASV(TFtpCtrlSocket& client, std::string&, std::string&, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    // Holds the range port taken by this attempt until the session owns it; the catch block gives
    // back just that one.
    int takenNow = 0;
    try {
        const std::string localAddr = client.GetLocalAddr();
        // The port of an earlier PASV is released before a new one is requested, so a range with a
        // single port can still serve repeated PASV commands.
        if (client.PassiveMode) FreeCurrentPasvPort(client);
        client.Data().Close();
        // A fresh socket carries none of the handlers of the previous data connection.
        client.ResetDataSocket();
        // Whatever the old data connection was for is over.
        client.TransferPending = false;
        const std::string portText = GetNextAvailablePasvPort();
        if (portText.empty()) throw FtpServerException("No available PASV Ports");
        // A 0 here means that no port of the range was taken and the system picks one when
        // listening starts. takenNow then stays 0 and nothing has to be released.
        const int wanted = std::stoi(portText);
        if (wanted != 0) takenNow = wanted;
        AsyncSocket& data = client.Data();
        TFtpCtrlSocket* owner = &client;
        // A listener only needs the accept event. The transfer events are hooked once there is a
        // connection and a command for it.
        data.OnSessionAvailable = [this, owner](int error) { ClientPassiveSessionAvailable(*owner, error); };
        data.OnSessionConnected = nullptr;
        data.OnSessionClosed = nullptr;
        data.OnDataAvailable = nullptr;
        // Only on the address the client reached: a server kept to one
        // interface (loopback, say) opens no data port on the others.
        if (!data.Listen(localAddr.empty() ? std::string("0.0.0.0") : localAddr, static_cast<uint16_t>(wanted)))
            throw FtpServerException(SocketErrorText(data.LastError()));
        // Read back from the socket, because the requested port may have been 0.
        const int port = data.LocalPort();
        // PasvIpAddr changes only the address announced to the client; the socket still listens on
        // the local one.
        const std::string shown = PasvIpAddr.empty() ? localAddr : PasvIpAddr;
        unsigned char b[4];
        if (!ParseIPv4(shown, b)) throw FtpServerException("Invalid PASV IP Address");
        // The port goes out as two bytes: 50000 is 195 * 256 + 80 and ends the reply with 195,80.
        answer = "227 Entering Passive Mode (" + std::to_string(b[0]) + "," + std::to_string(b[1]) + "," +
                 std::to_string(b[2]) + "," + std::to_string(b[3]) + "," + std::to_string(port / 256) + "," +
                 std::to_string(port % 256) + ").";
        // The session takes the port only after every step that can throw. On a failure
        // PasvPortHeld is therefore still 0, and the release in the catch block is the only one.
        client.PasvPortHeld = takenNow;
        client.PassiveMode = true;
        client.PassiveStart = false;
        client.PassiveConnected = false;
    } catch (const std::exception& e) {
        answer = std::string("500 PASV exception: '") + e.what() + "'.";
        client.Data().Close();
        // The port taken by this attempt goes back at once.
        if (takenNow != 0) pasvPorts_->Release(takenNow);
    }
}

// Several paths end a passive connection and more than one may run for the same transfer. Clearing
// the port and the mode makes a second call harmless: the port is not released twice.
void TFtpServer::FreeCurrentPasvPort(TFtpCtrlSocket& client) {
    if (client.PasvPortHeld > 0) pasvPorts_->Release(client.PasvPortHeld);
    client.PasvPortHeld = 0;
    client.PassiveMode = false;
}

void TFtpServer::DropDataConnection(TFtpCtrlSocket& client) {
    // A socket already closed keeps its passive state here, but TransferPending is cleared in
    // either case.
    if (client.Data().State() != SocketState::Closed) {
        if (client.PassiveMode) FreeCurrentPasvPort(client);
        client.PassiveMode = false;
        client.Data().Close();
    }
    client.TransferPending = false;
}

bool TFtpServer::AcceptPassivePeer(TFtpCtrlSocket&, const std::string&) { return true; }

void TFtpServer::ClientPassiveSessionAvailable(TFtpCtrlSocket& client, int error) {
    if (error != 0) return;
    AsyncSocket& listening = client.Data();
    SocketHandle handle = listening.AcceptHandle();
    // This return and the one after a failed Adopt leave the listener open, so the client can try
    // again.
    if (!handle.Valid()) return;
    auto accepted = std::make_unique<AsyncSocket>(client.Loop());
    if (!accepted->Adopt(std::move(handle))) return;
    if (!AcceptPassivePeer(client, accepted->PeerAddress())) {
        // Someone else's connection: dropped; the listener goes on waiting.
        accepted->Abort();
        return;
    }
    // The end of the listener is not the end of a transfer, so its close handler is removed before
    // it is closed.
    listening.OnSessionClosed = nullptr;
    listening.Close();
    // The reference named listening is dead after this assignment; use client.Data() from here on.
    client.DataSocket = std::move(accepted);  // the listener goes (we are in its event)
    // If the client connects before it sends a transfer command, CurCmdType is still that of PASV
    // and no transfer events are hooked. The passive prepare methods hook them when the command
    // arrives.
    if (FtpCmd::IsUpload(client.CurCmdType)) {
        HookStorEvents(client);
    } else if (FtpCmd::IsDownload(client.CurCmdType)) {
        HookRetrEvents(client);
    } else {
        AsyncSocket& data = client.Data();
        data.OnSessionConnected = nullptr;
        data.OnSessionClosed = nullptr;
        data.OnDataAvailable = nullptr;
        data.OnDataSent = nullptr;
    }
    client.PassiveConnected = true;
    // PassiveStart says that a command is already waiting for this connection, so its connected
    // handler is called by hand. It is copied first, because the handler may replace the socket
    // that stores it.
    if (client.PassiveStart) {
        if (client.Data().OnSessionConnected) {
            auto connected = client.Data().OnSessionConnected;
            connected(0);
        }
    }
}

// ---- setting the data socket up -------------------------------------------------------

void TFtpServer::HookStorEvents(TFtpCtrlSocket& client) {
    TFtpCtrlSocket* c = &client;
    AsyncSocket& data = client.Data();
    data.OnSessionConnected = [this, c](int e) { ClientStorSessionConnected(*c, e); };
    // The closing reply is that of the upload command, whatever commands
    // the client sent while the data came in.
    const uint8_t upload = client.CurCmdType;
    data.OnSessionClosed = [this, c, upload](int e) {
        // After STOR followed by NOOP, CurCmdType would be NOOP at the close and the reply would
        // be the 426 about a program error instead of 226.
        if (FtpCmd::IsUpload(upload)) c->CurCmdType = upload;
        ClientStorSessionClosed(*c, e);
    };
    data.OnDataAvailable = [this, c](int e) { ClientStorDataAvailable(*c, e); };
    data.OnDataSent = nullptr;
}

void TFtpServer::HookRetrEvents(TFtpCtrlSocket& client) {
    TFtpCtrlSocket* c = &client;
    AsyncSocket& data = client.Data();
    data.OnSessionConnected = [this, c](int e) { ClientRetrSessionConnected(*c, e); };
    data.OnSessionClosed = [this, c](int e) { ClientRetrSessionClosed(*c, e); };
    // Nothing is read from the client during a download. Each OnDataSent event asks for the next
    // chunk, which paces the sending.
    data.OnDataAvailable = nullptr;
    data.OnDataSent = [this, c](int e) { ClientRetrDataSent(*c, e); };
}

void TFtpServer::ConnectActive(TFtpCtrlSocket& client) {
    // The data connection leaves from the address the client reached; the
    // system chooses the local port (port 20 needs privileges we do not hold).
    const uint16_t port = DataPortNumber(client.DataPort);
    if (!client.Data().Connect(client.DataAddr, port, client.GetLocalAddr(), 0)) {
        // A missing error code is replaced, so the posted failure never carries 0, which would
        // read as success.
        const int error = client.Data().LastError() ? client.Data().LastError() : SocketError::kInvalidArgument;
        // The failure is answered after the command's own reply.
        PostClientMessage(WM_FTPSRV_CONNECT_FAILED, client, error);
    }
}

void TFtpServer::PrepareStorDataSocket(TFtpCtrlSocket& client) {
    // These fields must be set before the connection is started: with a passive client already
    // connected, ClientStorSessionConnected runs before this method returns.
    client.TransferPending = true;
    client.AbortingTransfer = false;
    client.TransferError = "Transfer Ok";
    // The passive socket is the listener or the client's connection itself and must be kept. Only
    // an active transfer starts with a new socket.
    if (client.PassiveMode) {
        PreparePassiveStorDataSocket(client);
        return;
    }
    client.Data().Close();
    client.ResetDataSocket();
    HookStorEvents(client);
    ConnectActive(client);
}

void TFtpServer::PreparePassiveStorDataSocket(TFtpCtrlSocket& client) {
    if (client.PassiveConnected && !client.Data().Connected()) {
        // The client closed its passive connection before this command: the
        // transfer ends as closed, after the command's own reply.
        HookStorEvents(client);
        // No connected event will run for this closed connection, so the flag that event would set
        // is set here.
        client.DataSessionActive = true;
        PostClientMessage(WM_FTPSRV_CONNECT_FAILED, client, SocketError::kNotConnected);
    } else if (client.PassiveConnected) {
        HookStorEvents(client);
        ClientStorSessionConnected(client, 0);
    } else {
        // Still listening: the accept hooks the upload events by CurCmdType.
        client.PassiveStart = true;
    }
}

void TFtpServer::StartSendData(TFtpCtrlSocket& client) {
    client.TransferPending = true;
    client.AbortingTransfer = false;
    // ClientRetrSessionClosed reads EndOfData to tell a complete download from one that broke off,
    // so a value left by the previous transfer must not survive.
    client.EndOfData = false;
    client.TransferError = "Transfer Ok";
    if (client.PassiveMode) {
        PreparePassiveRetrDataSocket(client);
        return;
    }
    client.Data().Close();
    client.ResetDataSocket();
    HookRetrEvents(client);
    ConnectActive(client);
}

void TFtpServer::PreparePassiveRetrDataSocket(TFtpCtrlSocket& client) {
    // The same three cases as for uploads: connected but closed again, connected and ready to
    // start, or still listening, where PassiveStart lets the later accept begin the transfer.
    if (client.PassiveConnected && !client.Data().Connected()) {
        HookRetrEvents(client);
        PostClientMessage(WM_FTPSRV_CONNECT_FAILED, client, SocketError::kNotConnected);
    } else if (client.PassiveConnected) {
        HookRetrEvents(client);
        ClientRetrSessionConnected(client, 0);
    } else {
        client.PassiveStart = true;
    }
}

void TFtpServer::DoStartSendData(TFtpCtrlSocket& client) {
    // Set before the message is posted, so that a data connection ending before the message is
    // handled still gets its closing reply.
    client.TransferPending = true;
    PostClientMessage(WM_FTPSRV_START_SEND, client);
}

// ---- uploads -----------------------------------------------------------------------------

void TFtpServer::ClientStorSessionConnected(TFtpCtrlSocket& client, int error) {
    client.DataSessionActive = true;
    if (client.AbortingTransfer) {
        // A data connection consumed after a failed command.
        PostClientMessage(WM_FTPSRV_ABORT_TRANSFER, client);
        return;
    }
    TriggerStorSessionConnected(client, error);
}

void TFtpServer::FinishDataReset(TFtpCtrlSocket& client) {
    if (client.PassiveMode) FreeCurrentPasvPort(client);
    client.DataSessionActive = false;
    client.PassiveStart = false;
    client.PassiveConnected = false;
    // A restart offset serves one transfer only. DataPort likewise returns to its default, so a
    // port given by PORT is not used again for the next transfer.
    client.SetRestartOffset(0);
    client.DataPort = "ftp-data";
    if (client.HasOpenedFile) {
        client.DataStream.reset();
        client.HasOpenedFile = false;
    }
}

void TFtpServer::ClientStorSessionClosed(TFtpCtrlSocket& client, int error) {
    // An upload whose data connection closed before any byte arrived still
    // creates its (empty) file.
    const bool pending = client.TransferPending;
    client.TransferPending = false;
    // An upload that received data has its stream open and skips this block, as does STOU, which
    // opens its file up front. With a restart offset the existing file is opened rather than
    // created anew, so its contents are kept.
    if (pending && !client.AbortingTransfer && error == 0 && !client.HasOpenedFile && !client.DataStream &&
        !client.FilePath.empty() && client.DataSessionActive) {
        try {
            FtpFileStream created(client.FilePath,
                                  client.RestartPos > 0 ? FtpFileStream::Mode::WriteExisting
                                                        : FtpFileStream::Mode::Create,
                                  true);
        } catch (const std::exception& e) {
            // A file that cannot be made turns the apparently good close into a 426 reply with the
            // reason.
            client.AbortingTransfer = true;
            client.TransferError = e.what();
        }
    }
    // This has to follow the block above, which still needs DataSessionActive and RestartPos. It
    // also closes the file before the client is told that it was received.
    FinishDataReset(client);
    // No reply is due when no transfer was accepted, or when AbortingTransfer is set with an empty
    // TransferError, as STOU does after a failure it has already answered.
    if (!pending || (client.AbortingTransfer && client.TransferError.empty())) return;
    // Raised before the reply is chosen, so an abort set during this call still shows in the
    // answer.
    TriggerStorSessionClosed(client, error);
    std::string answer;
    // An abort is tested before the socket error because its text holds the more precise reason.
    if (client.AbortingTransfer)
        answer = "426 Connection closed; " + client.TransferError + ".";
    else if (error != 0)
        answer = "426 Connection closed; transfer aborted. Error #" + std::to_string(error);
    else if (client.CurCmdType == FtpCmd::STOU)
        answer = "250 '" + client.FileName + "': file created.";
    else if (client.CurCmdType == FtpCmd::STOR || client.CurCmdType == FtpCmd::APPE)
        answer = "226 File received ok";
    else
        answer = "426 Connection closed; Program error in ClientStorSessionClosed.";
    SendAnswer(client, answer);
}

// ---- downloads and listings -----------------------------------------------------------------

void TFtpServer::ClientRetrDataSent(TFtpCtrlSocket& client, int error) {
    // Sent events that arrive after an abort are ignored; otherwise they would queue more data or
    // replace the reason already recorded.
    if (client.AbortingTransfer) return;
    try {
        TriggerRetrDataSent(client, error);
        if (error != 0) throw FtpServerException("Send: error #" + std::to_string(error));
        SendNextDataChunk(client);
    } catch (const std::exception& e) {
        // The closed data connection answers with this reason.
        client.TransferError = e.what();
        client.AbortingTransfer = true;
        PostClientMessage(WM_FTPSRV_ABORT_TRANSFER, client);
    }
}

void TFtpServer::ClientRetrSessionClosed(TFtpCtrlSocket& client, int error) {
    // A close without an error does not prove success: the client may leave halfway. Unless
    // EndOfData was set, the reply is 426 and not 226.
    const bool complete = client.EndOfData;
    const bool pending = client.TransferPending;
    client.TransferPending = false;
    FinishDataReset(client);
    if (!pending || (client.AbortingTransfer && client.TransferError.empty())) return;
    std::string answer;
    if (client.AbortingTransfer)
        answer = "501 Cannot RETR. " + client.TransferError;
    else if (error != 0)
        answer = "501 Cannot RETR. Error #" + std::to_string(error);
    else if (!complete)
        answer = "426 Connection closed; transfer aborted.";
    else
        answer = "226 File sent ok";
    SendAnswer(client, answer);
    TriggerRetrSessionClosed(client, error);
}

void TFtpServer::WMFtpSrvCloseData(TFtpCtrlSocket& client) {
    if (client.PassiveMode) FreeCurrentPasvPort(client);
    // Only the sending side is shut, so data already queued can still reach the client. The
    // closing reply follows when the connection ends.
    client.Data().Shutdown(ShutdownHow::Send);
}

void TFtpServer::WMFtpSrvAbortTransfer(TFtpCtrlSocket& client) {
    if (client.PassiveMode) FreeCurrentPasvPort(client);
    client.Data().Shutdown(ShutdownHow::Both);
    client.Data().Close();
}

void TFtpServer::CommandABOR(TFtpCtrlSocket& client, std::string&, std::string&, std::string& answer) {
    if (client.Data().Connected()) {
        // Reason and flag are set before the close, because the close handlers build their reply
        // from them: 426 for an upload, 501 for a download. Without a pending transfer they send
        // nothing, and the client gets just the 225.
        client.TransferError = "ABORT requested by client";
        client.AbortingTransfer = true;
        client.Data().Close();
    } else if (client.PassiveStart && !client.PassiveConnected &&
               client.Data().State() == SocketState::Listening) {
        // A transfer still waiting for its passive connection ends too: the
        // port stops listening, so a connection that comes later gets
        // nothing of the aborted command.
        DropDataConnection(client);
        // DropDataConnection leaves this flag alone. If it stayed set, the next passive connection
        // would be treated as if a command were waiting for it.
        client.PassiveStart = false;
    }
    // The reply is the same when there was nothing to abort.
    answer = "225 ABOR command successful.";
}

}  // namespace tellar
