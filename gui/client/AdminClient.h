// The administration program's one client: every request of every window goes
// through SendRequest, which writes the request document, posts it to the
// engine's administration listener (http://ip:port/, or https://ip:securePort/
// on a secure connection), waits in a local event loop and reads the reply.
//
// While a request is in flight the client is busy: a nested SendRequest is
// refused at once with an empty reply, and the poll, tab changes and window
// restore check IsBusy before they start one. An ERROR reply (from the engine
// or made here from a transport failure) shows one box per run of failures;
// the run ends with the next reply whose word is the request's own.
//
// On a secure connection the engine's self-signed certificate is pinned: the
// first time its SHA-256 fingerprint is shown for the administrator to
// confirm and then kept in the section "Pinned Certificates" of
// "PLServerGUI.ini"; a changed fingerprint refuses the connection and says why.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <memory>
#include <string>

#include "common/PLData.h"
#include "common/PLTypeList.h"
#include "gui/client/ConnectionSettings.h"

class QNetworkAccessManager;
class QNetworkReply;
class QSslCertificate;

namespace tellar {

class AdminClient : public QObject {
    Q_OBJECT
public:
    // Makes the program's vocabulary (and with it the settings lock and
    // cache) and registers itself as the program's client.
    AdminClient();
    ~AdminClient() override;

    // Sends one request and always hands back a reply. True: the reply's
    // fields may be read. False: refused (busy) or an ERROR reply.
    bool SendRequest(const PLData& request, PLData& reply);
    bool IsBusy() const { return busy_; }

    // Keeps the login window's record (not owned) and derives the address.
    void SetConnection(ConnectionSettings* connection);
    const ConnectionSettings* Connection() const { return connection_; }
    // After the listener's address changed; "0.0.0.0" keeps the address in use.
    void Reconnect(const std::string& ip, const std::string& port, const std::string& securePort, bool secure,
                   const std::string& userName, const std::string& password);

    const std::string& EngineVersion() const { return engineVersion_; }
    void SetEngineVersion(const std::string& version) { engineVersion_ = version; }
    // An error box was shown in the current run of failures.
    bool ErrorShown() const { return errorShown_; }
    // The last failure came from the transport (no reply from the engine).
    bool LastFailureWasTransport() const { return lastFailureTransport_; }
    const QString& LastError() const { return lastError_; }
    const QString& BaseUrl() const { return baseUrl_; }
    // How long one exchange may take (milliseconds).
    void SetTransferTimeout(int milliseconds) { transferTimeout_ = milliseconds; }

    // The "Pinned Certificates" key of an engine address.
    static std::string PinKey(const std::string& ip, const std::string& securePort);
    static QString Fingerprint(const QSslCertificate& certificate);

signals:
    // A transfer failed: the engine did not answer; the text says why.
    void TransportFailed(const QString& message);
    // A reply of the request's own word arrived.
    void ExchangeSucceeded();

private:
    PLData Execute(const PLData& request);
    bool Post(const std::string& text);
    PLData ParseReply() const;

    void OnDone(const QByteArray& body);
    void OnHostUnreachable();
    void OnWaitTimeoutExpired();
    void OnHTTPError();
    void OnSecureFailure(const QString& message);
    // Decides once per transfer whether the engine's certificate is trusted.
    bool TrustPeer(const QSslCertificate& certificate);
    void UpdateBaseUrl();

    bool ok_ = false;
    QString lastError_;
    QString baseUrl_;
    QByteArray replyText_;
    bool busy_ = false;
    std::unique_ptr<QNetworkAccessManager> httpClient_;
    ConnectionSettings* connection_ = nullptr;
    std::string engineVersion_;
    bool errorShown_ = false;
    bool lastFailureTransport_ = false;
    int transferTimeout_ = 60000;
    // Per transfer: the certificate was looked at; why a secure connection was refused.
    bool peerChecked_ = false;
    QString secureRefusal_;
    std::unique_ptr<PLTypeList> vocabulary_;
};

// The program's client (made first thing in the program's entry).
AdminClient& TheAdminClient();

}  // namespace tellar
