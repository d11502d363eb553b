/*
 * Posts one request at a time to the engine as an XML document over HTTP or HTTPS and hands back
 * the parsed reply. SendRequest goes through Execute, which checks and writes the text, to Post,
 * which waits in a nested event loop and ends with ok_ and either replyText_ or lastError_ set.
 * Over HTTPS, TrustPeer compares the certificate's fingerprint with the one kept in the settings
 * and asks the administrator about an unknown one. SetConnection has to supply the settings first;
 * without them no request is posted.
 */
#include "gui/client/AdminClient.h"

#include <QApplication>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>
#include <QUrl>

#include "common/AdminMessages.h"
#include "platform/TextCase.h"
#include "gui/widgets/WindowServices.h"

namespace tellar {

namespace {

AdminClient* programClient = nullptr;

const char* const kUserAgent = "Morvane Kavrin/Sundel";
// Confirmed fingerprints are stored under this name and the refusal text quotes it; with another
// name, certificates confirmed earlier would be asked about again.
const char* const kPinSection = "Pinned Certificates";

// Text an XML document can carry: valid UTF-8 without control characters
// other than tab, line feed and carriage return.
bool IsXmlText(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
    // fromUtf8 puts a replacement character where bytes are not valid UTF-8, so such text does not
    // survive the round trip: a lone 0xFF comes back as the three bytes EF BF BD.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toUtf8() ==
           QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

bool IsRequestText(const PLData& request, const ConnectionSettings& connection) {
    if (!IsXmlText(connection.userName) || !IsXmlText(connection.password)) return false;
    for (size_t i = 0; i < request.FieldCount(); ++i)
        if (!IsXmlText(request.ValueAt(i))) return false;
    return true;
}

// Restores the pointer and clears the busy state however the exchange ends.
class ExchangeScope {
public:
    explicit ExchangeScope(bool& busy) : busy_(busy) {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        busy_ = true;
    }
    ~ExchangeScope() {
        RestoreCursor();
        busy_ = false;
    }
    // May run twice, early from SendRequest and again from the destructor; cursorSet_ keeps the
    // second call from popping an override cursor that someone else set.
    void RestoreCursor() {
        if (cursorSet_) QApplication::restoreOverrideCursor();
        cursorSet_ = false;
    }

private:
    bool& busy_;
    bool cursorSet_ = true;
};

}  // namespace

// Valid only while an AdminClient exists: the constructor sets the pointer and the destructor
// clears it, and there is no null check here.
AdminClient& TheAdminClient() { return *programClient; }

AdminClient::AdminClient()
    : httpClient_(std::make_unique<QNetworkAccessManager>()), vocabulary_(std::make_unique<PLTypeList>()) {
    programClient = this;
}

AdminClient::~AdminClient() {
    httpClient_.reset();
    vocabulary_.reset();
    if (programClient == this) programClient = nullptr;
}

// baseUrl_ is a cached copy, so this has to run after each change to the address, a port or the
// secure flag; a change made directly in the settings object goes unnoticed until then.
void AdminClient::UpdateBaseUrl() {
    if (!connection_) {
        baseUrl_.clear();
        return;
    }
    // A numeric IPv6 address goes between brackets in an address.
    QString host = QString::fromStdString(connection_->ip);
    // "::1" becomes "[::1]"; without the brackets its colons could not be told from the one before
    // the port.
    if (host.contains(':') && !host.startsWith('[')) host = "[" + host + "]";
    if (connection_->secure)
        baseUrl_ = "https://" + host + ":" + QString::fromStdString(connection_->securePort);
    else
        baseUrl_ = "http://" + host + ":" + QString::fromStdString(connection_->port);
}

// Keeps the pointer, not a copy: the settings object must outlive its use here, and Reconnect
// writes into it. Null clears the base address.
void AdminClient::SetConnection(ConnectionSettings* connection) {
    connection_ = connection;
    UpdateBaseUrl();
}

void AdminClient::Reconnect(const std::string& ip, const std::string& port, const std::string& securePort, bool secure,
                            const std::string& userName, const std::string& password) {
    if (!connection_) return;
    if (ip != "0.0.0.0") connection_->ip = ip;
    connection_->port = port;
    connection_->securePort = securePort;
    connection_->secure = secure;
    connection_->userName = userName;
    connection_->password = password;
    UpdateBaseUrl();
}

bool AdminClient::SendRequest(const PLData& request, PLData& reply) {
    // Post's event loop lets timers and clicks run during an exchange, and they may call in here
    // again. Such a call gets false at once, with no box and no signal.
    if (IsBusy()) {
        reply = PLData(request.Word(), false);
        return false;
    }
    ok_ = false;
    lastFailureTransport_ = false;
    ExchangeScope scope(busy_);
    replyText_.clear();
    reply = Execute(request);
    // The normal pointer returns before a message box can open, but busy_ stays set until the
    // scope ends, so requests made while the box or a signal's handler runs are still refused.
    scope.RestoreCursor();

    if (SameText(reply.Word(), PLTypeList::ERROR)) {
        if (lastFailureTransport_) emit TransportFailed(lastError_);
        // One box per run of failures: errorShown_ stays set until a reply carries the request's
        // own word, so a poll that keeps failing does not stack up boxes. TransportFailed is still
        // emitted for each transport failure.
        if (!errorShown_)
            ShowErrorMessage("Error in response from server: " +
                             QString::fromStdString(reply.GetValue(PLTypeList::errorMessage)));
        errorShown_ = true;
        return false;
    }
    if (SameText(reply.Word(), PLTypeList::WARNING_TYPE)) return true;
    // A warning or a reply with another word counts as answered, but it neither rearms the error
    // box nor emits ExchangeSucceeded.
    if (reply.Word() != request.Word()) return true;
    errorShown_ = false;
    emit ExchangeSucceeded();
    return true;
}

PLData AdminClient::Execute(const PLData& request) {
    static const ConnectionSettings noConnection;
    const ConnectionSettings& connection = connection_ ? *connection_ : noConnection;
    if (!IsRequestText(request, connection)) return MakeErrorReply("Last command contains invalid character bytes.");
    std::string text = WriteRequestDocument(request, connection.userName, connection.password);
    if (Post(text)) return ParseReply();
    // Set only when Post got no usable answer. Text refused before sending and an error sent by
    // the engine leave it false, so they do not emit TransportFailed.
    lastFailureTransport_ = true;
    return MakeErrorReply(lastError_.toStdString());
}

bool AdminClient::Post(const std::string& text) {
    QUrl url(baseUrl_ + "/");
    if (baseUrl_.isEmpty() || !url.isValid() || url.host().isEmpty()) {
        OnHostUnreachable();
        return ok_;
    }
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("text/xml"));
    request.setHeader(QNetworkRequest::UserAgentHeader, QString::fromLatin1(kUserAgent));
    // Redirects are not followed, so the document with the user name and password goes to the
    // configured address only. A 302 arrives without a network error and, not being 200, ends in
    // OnHTTPError.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);

    peerChecked_ = false;
    secureRefusal_.clear();
    QNetworkReply* reply = httpClient_->post(request, QByteArray::fromStdString(text));
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    bool timedOut = false;
    connect(&timeout, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    connect(reply, &QNetworkReply::sslErrors, &loop, [&](const QList<QSslError>& errors) {
        // The clock stands still while the administrator may be reading the certificate question;
        // afterwards the transfer gets a full transferTimeout_ again.
        timeout.stop();
        bool trusted = TrustPeer(reply->sslConfiguration().peerCertificate());
        if (trusted) reply->ignoreSslErrors(errors);
        if (!reply->isFinished()) timeout.start(transferTimeout_);
    });
    connect(reply, &QNetworkReply::encrypted, &loop, [&] {
        // After sslErrors was ignored this signal follows for the same certificate, which is
        // already judged. Without certificate errors this is the first check, so a certificate the
        // system accepts must be confirmed too.
        if (peerChecked_) return;
        timeout.stop();
        if (!TrustPeer(reply->sslConfiguration().peerCertificate())) reply->abort();
        if (!reply->isFinished()) timeout.start(transferTimeout_);
    });
    timeout.start(transferTimeout_);
    if (!reply->isFinished()) loop.exec();
    timeout.stop();

    const QNetworkReply::NetworkError error = reply->error();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The refusal and the timeout are tested before the network error: both can end in abort(),
    // whose cancelled-operation error would otherwise fall to the default case and be reported as
    // an invalid response.
    if (!secureRefusal_.isEmpty()) {
        OnSecureFailure(secureRefusal_);
    } else if (timedOut) {
        OnWaitTimeoutExpired();
    } else if (error == QNetworkReply::NoError) {
        if (status == 200)
            OnDone(reply->readAll());
        else
            OnHTTPError();
    } else {
        switch (error) {
            case QNetworkReply::ConnectionRefusedError:
            case QNetworkReply::HostNotFoundError:
            case QNetworkReply::TemporaryNetworkFailureError:
            case QNetworkReply::NetworkSessionFailedError:
            case QNetworkReply::UnknownNetworkError:
            case QNetworkReply::ProxyConnectionRefusedError:
            case QNetworkReply::ProxyNotFoundError:
                OnHostUnreachable();
                break;
            case QNetworkReply::TimeoutError:
            case QNetworkReply::ProxyTimeoutError:
                OnWaitTimeoutExpired();
                break;
            case QNetworkReply::SslHandshakeFailedError:
                OnSecureFailure("The secure connection to the remote admin server at " + baseUrl_ +
                                " failed: " + reply->errorString());
                break;
            // HTTP failures such as 404 also arrive as network errors and end here: the host
            // answered, but not with a usable reply.
            default:
                OnHTTPError();
                break;
        }
    }
    reply->deleteLater();
    return ok_;
}

PLData AdminClient::ParseReply() const { return ParseReplyDocument(replyText_.toStdString()); }

// The one outcome that sets ok_ to true; the On... methods below set it to false and leave the
// text for the error reply in lastError_.
void AdminClient::OnDone(const QByteArray& body) {
    replyText_ = body;
    ok_ = true;
}

void AdminClient::OnHostUnreachable() {
    lastError_ = "The remote admin server at " + baseUrl_ +
                 " is unreachable! Make sure you have TCP/IP network access and there is no firewall blocking the "
                 "connection to the server listening IP/port.";
    ok_ = false;
}

void AdminClient::OnWaitTimeoutExpired() {
    lastError_ = "The connection to the remote admin server at " + baseUrl_ + " timed out!";
    ok_ = false;
}

void AdminClient::OnHTTPError() {
    lastError_ = "The remote admin server at " + baseUrl_ + " returned invalid response!";
    ok_ = false;
}

void AdminClient::OnSecureFailure(const QString& message) {
    lastError_ = message;
    ok_ = false;
}

std::string AdminClient::PinKey(const std::string& ip, const std::string& securePort) { return ip + ":" + securePort; }

// The 32 bytes of the digest become 95 characters, upper-case hex pairs with colons between them,
// the form in which openssl prints a fingerprint.
QString AdminClient::Fingerprint(const QSslCertificate& certificate) {
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

bool AdminClient::TrustPeer(const QSslCertificate& certificate) {
    if (peerChecked_) return secureRefusal_.isEmpty();
    // Set before the question opens, so one Post asks at most once; later calls repeat the
    // verdict, where an empty secureRefusal_ means accepted.
    peerChecked_ = true;
    if (certificate.isNull() || !connection_) {
        secureRefusal_ = "The remote admin server at " + baseUrl_ + " sent no certificate; the connection was refused.";
        return false;
    }
    const QString fingerprint = Fingerprint(certificate);
    const std::string key = PinKey(connection_->ip, connection_->securePort);
    std::string pinned;
    {
        IniHandle ini(OpenGUIIni());
        // If the settings cannot be opened, pinned stays empty and the certificate is treated as
        // not seen before.
        if (ini) pinned = ini->ReadString(kPinSection, key, "");
    }
    if (!pinned.empty()) {
        if (SameText(pinned, fingerprint.toStdString())) return true;
        // A changed certificate is refused without a question; the administrator has to remove the
        // stored entry by hand before a new one can be confirmed.
        secureRefusal_ = "The certificate of the remote admin server at " + baseUrl_ +
                         " has changed: its SHA-256 fingerprint is now " + fingerprint + ", but " +
                         QString::fromStdString(pinned) +
                         " was confirmed before. The connection was refused. If the engine's certificate was "
                         "replaced on purpose, remove the entry \"" +
                         QString::fromStdString(key) + "\" from the section \"" + kPinSection + "\" of " +
                         QString::fromStdString(GuiIniPath()) + " and connect again.";
        return false;
    }
    const QString question =
        "The remote admin server at " + baseUrl_ +
        " presents a certificate this program has not seen before.\n\nSHA-256 fingerprint:\n" + fingerprint +
        "\n\nCompare it with the fingerprint of the engine's certificate file (for example with "
        "\"openssl x509 -noout -fingerprint -sha256 -in FILE\" on the engine's computer). Trust this certificate "
        "from now on?";
    if (!AskYesNo(nullptr, question, ProgramTitle() + " Certificate")) {
        secureRefusal_ = "The certificate of the remote admin server at " + baseUrl_ +
                         " was not confirmed; the connection was refused.";
        return false;
    }
    IniHandle ini(OpenGUIIni());
    // When the settings cannot be opened the certificate still counts for this exchange, but it is
    // not remembered.
    if (ini) {
        ini->WriteString(kPinSection, key, fingerprint.toStdString());
        WriteGUIIni(ini.get());
    }
    return true;
}

}  // namespace tellar
