// The FTP engine with TLS: AUTH, PROT, PBSZ and CCC, TLS on the control
// connection after AUTH (or from the first byte with implicit TLS), TLS on the
// data connections while PROT P holds, and the handshake results relayed to
// the component's own event.
#pragma once

#include "engine/ftp/protocol/FtpServerEngine.h"
#include "platform/net/TlsContext.h"

#include <functional>
#include <memory>

namespace tellar {

class TSslFtpServer;

// Sender, the TLS socket, the handshake's error (0 for success) and whether
// the connection is to be dropped (in/out).
using TSslHandshakeDoneEvent =
    std::function<void(TSslFtpServer& sender, AsyncSocket& socket, int error, bool& disconnect)>;

class TSslFtpServer : public TFtpServer {
public:
    explicit TSslFtpServer(EventLoop& loop);

    // The context every control and data connection of the server uses.
    std::shared_ptr<TlsContext> SslContext;
    TSslHandshakeDoneEvent OnSslHandshakeDone;

    const TFtpSslTypes& FtpSslTypes() const { return sslTypes_; }
    // ftpImplizitSsl together with another type empties the set and raises.
    void SetFtpSslTypes(const TFtpSslTypes& value);

    void SendAnswer(TFtpCtrlSocket& client, std::string answer) override;

protected:
    void ClientDataSent(TFtpCtrlSocket& client, int error) override;
    void ClientPassiveSessionAvailable(TFtpCtrlSocket& client, int error) override;
    void TriggerClientConnect(TFtpCtrlSocket& client, int error) override;
    void TriggerStorSessionConnected(TFtpCtrlSocket& client, int error) override;
    void TriggerRetrSessionConnected(TFtpCtrlSocket& client, int error) override;

    virtual void CommandCCC(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a);
    virtual void CommandPBSZ(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a);
    virtual void CommandAUTH(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a);
    virtual void CommandPROT(TFtpCtrlSocket& c, std::string& k, std::string& p, std::string& a);
    virtual void TransferSslHandshakeDone(TFtpCtrlSocket& client, AsyncSocket& socket, bool dataConnection,
                                          int error);

    // Starts server-side TLS on a socket of this client; false when it
    // cannot start.
    bool StartTls(TFtpCtrlSocket& client, AsyncSocket& socket, bool dataConnection);

private:
    // PROT, PBSZ and CCC: unknown where no TLS is offered (offered false),
    // and only after a login. True when answer holds the refusal.
    bool RefusedBeforeLogin(const TFtpCtrlSocket& client, bool offered, const std::string& keyword,
                            std::string& answer) const;

    TFtpSslTypes sslTypes_;
};

}  // namespace tellar
