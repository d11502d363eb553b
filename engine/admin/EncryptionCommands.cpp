// The TLS settings of the administration server, of an FTP server and of an
// HTTP server, and self-signed certificates made on the engine's machine.
// All are for super administrators (checked by the request frame). Pass
// phrases never travel back: the GET words leave them empty, and a SET with
// an empty pass phrase keeps the stored one.
#include <memory>
#include <string>

#include "common/Certificates.h"
#include "common/PLData.h"
#include "engine/admin/AdminCommands.h"
#include "engine/admin/AdminServer.h"
#include "engine/ftp/server/FtpServer.h"
#include "engine/web/server/HttpServer.h"
#include "platform/Numbers.h"
#include "platform/net/TlsContext.h"

namespace tellar {

namespace {

constexpr int kCertificateDays = 365;
// RSA keys above this size take minutes to make on the service thread.
constexpr int64_t kMaximumCertificateKeyBits = 16384;

ftpServer& RequireFtpServer(AdminCommandContext& context) {
    ftpServer* server = context.server.FindFtpServerForAdmin(context.request.GetValue(PLTypeList::serverName),
                                                             context.userName, context.password);
    if (!server) throw AdminRefusal(kNotYours);
    return *server;
}

httpServer& RequireHttpServer(AdminCommandContext& context) {
    httpServer* server = context.server.FindHttpServerForAdmin(context.request.GetValue(PLTypeList::serverName),
                                                               context.userName, context.password);
    if (!server) throw AdminRefusal(kNotYours);
    return *server;
}

// The pass phrase a SET stores: the one sent, or the stored one when none was.
std::string NewPassPhrase(const AdminCommandContext& context, const std::string& stored) {
    std::string sent = context.request.GetValue(PLTypeList::passphrase);
    return sent.empty() ? stored : sent;
}

// Makes the two files of the request. False with the reply filled when it
// failed; the caller assigns the files on success.
bool CreateRequestedCertificate(AdminCommandContext& context) {
    const PLData& request = context.request;
    std::string error;
    bool made = false;
    try {
        // A size that does not convert is 0: the smallest size is used.
        int64_t bits = ParseInt64(request.GetValue(PLTypeList::keySize)).value_or(0);
        if (bits > kMaximumCertificateKeyBits) {
            error = "Key size too large (at most " + std::to_string(kMaximumCertificateKeyBits) + " bits)";
        } else {
            made = CreateSelfSignedCertificate(
                request.GetValue(PLTypeList::privateKey), request.GetValue(PLTypeList::certFile),
                static_cast<int>(bits < 0 ? 0 : bits), request.GetValue(PLTypeList::countryCode),
                request.GetValue(PLTypeList::state), request.GetValue(PLTypeList::city),
                request.GetValue(PLTypeList::organization), request.GetValue(PLTypeList::organizationUnit),
                request.GetValue(PLTypeList::commonName), request.GetValue(PLTypeList::contactEmail), error,
                kCertificateDays);
        }
    } catch (const std::exception&) {
        made = false;
    }
    context.reply.SetBool(PLTypeList::result, made);
    context.reply.SetValue(PLTypeList::errorMessage, made ? "" : error);
    return made;
}

bool AssignRequested(const AdminCommandContext& context) {
    return IsTrueValue(context.request.GetValue(PLTypeList::assignCertToServer));
}

}  // namespace

void HandleGetAdminEncryptionSettings(AdminCommandContext& context) {
    AdminServer& server = context.server;
    PLData& reply = context.reply;
    reply.SetValue(PLTypeList::certFile, server.CertFile);
    reply.SetValue(PLTypeList::privateKey, server.PrivateKey);
    reply.SetValue(PLTypeList::passphrase, "");
    reply.SetValue(PLTypeList::acceptedHosts, server.AcceptedHosts);
}

// The new files must make a TLS context; then they are kept and saved at
// once, and both listeners restart once the reply has gone (the secure one
// with the new context). Files that do not load change nothing.
void HandleSetAdminEncryptionSettings(AdminCommandContext& context) {
    AdminServer& server = context.server;
    TlsServerSettings settings;
    settings.certificateFile = context.request.GetValue(PLTypeList::certFile);
    settings.privateKeyFile = context.request.GetValue(PLTypeList::privateKey);
    settings.privateKeyPassword = NewPassPhrase(context, server.PassPhrase);
    settings.sessionIdContext = "ADMIN_SERVER";
    std::string error;
    if (settings.certificateFile.empty() || !TlsContext::CreateServer(settings, error)) {
        context.reply.SetBool(PLTypeList::result, false);
        return;
    }
    server.CertFile = settings.certificateFile;
    server.PrivateKey = settings.privateKeyFile;
    server.PassPhrase = settings.privateKeyPassword;
    server.AcceptedHosts = context.request.GetValue(PLTypeList::acceptedHosts);
    server.SaveSettings();
    // The listeners come back on the addresses and ports they use now.
    server.PendingIP = server.ListenAddress;
    server.PendingPort = server.IsListening() ? std::to_string(server.BoundPort()) : server.ListenPort;
    server.PendingSecurePort =
        server.IsSecureListening() ? std::to_string(server.BoundSecurePort()) : server.SecurePort;
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleCreateAdminCertificate(AdminCommandContext& context) {
    if (!CreateRequestedCertificate(context) || !AssignRequested(context)) return;
    AdminServer& server = context.server;
    server.CertFile = context.request.GetValue(PLTypeList::certFile);
    server.PrivateKey = context.request.GetValue(PLTypeList::privateKey);
    server.SaveSettings();
}

void HandleGetFtpEncryptionSettings(AdminCommandContext& context) {
    ftpServer& server = RequireFtpServer(context);
    PLData& reply = context.reply;
    reply.SetValue(PLTypeList::certFile, server.Encryption.CertFile);
    reply.SetValue(PLTypeList::privateKey, server.Encryption.PrivateKey);
    reply.SetValue(PLTypeList::passphrase, "");
    reply.SetBool(PLTypeList::sslEnabled, server.SSLEnabled);
}

void HandleSetFtpEncryptionSettings(AdminCommandContext& context) {
    ftpServer& server = RequireFtpServer(context);
    server.Stop();
    server.Encryption.CertFile = context.request.GetValue(PLTypeList::certFile);
    server.Encryption.PrivateKey = context.request.GetValue(PLTypeList::privateKey);
    server.Encryption.PassPhrase = NewPassPhrase(context, server.Encryption.PassPhrase);
    server.SSLEnabled = IsTrueValue(context.request.GetValue(PLTypeList::sslEnabled));
    server.Start();
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleCreateFtpsCertificate(AdminCommandContext& context) {
    ftpServer& server = RequireFtpServer(context);
    if (!CreateRequestedCertificate(context) || !AssignRequested(context)) return;
    const bool running = server.IsRunning();
    if (running) server.Stop();
    server.Encryption.CertFile = context.request.GetValue(PLTypeList::certFile);
    server.Encryption.PrivateKey = context.request.GetValue(PLTypeList::privateKey);
    if (running) server.Start();
}

void HandleGetHttpEncryptionSettings(AdminCommandContext& context) {
    httpServer& server = RequireHttpServer(context);
    PLData& reply = context.reply;
    reply.SetValue(PLTypeList::certFile, server.CertFile);
    reply.SetValue(PLTypeList::privateKey, server.PrivateKey);
    reply.SetValue(PLTypeList::passphrase, "");
    reply.SetValue(PLTypeList::acceptedHosts, server.AcceptedHosts);
}

void HandleSetHttpEncryptionSettings(AdminCommandContext& context) {
    httpServer& server = RequireHttpServer(context);
    server.StopHttps();
    server.CertFile = context.request.GetValue(PLTypeList::certFile);
    server.PrivateKey = context.request.GetValue(PLTypeList::privateKey);
    server.PassPhrase = NewPassPhrase(context, server.PassPhrase);
    server.AcceptedHosts = context.request.GetValue(PLTypeList::acceptedHosts);
    server.StartHttps();
    context.reply.SetBool(PLTypeList::result, true);
}

void HandleCreateHttpsCertificate(AdminCommandContext& context) {
    httpServer& server = RequireHttpServer(context);
    if (!CreateRequestedCertificate(context) || !AssignRequested(context)) return;
    // A listener that runs, or that waits for a usable certificate, starts
    // with the new one; one stopped on purpose stays stopped.
    const bool wanted = server.IsHttpsWanted();
    if (wanted) server.StopHttps();
    server.CertFile = context.request.GetValue(PLTypeList::certFile);
    server.PrivateKey = context.request.GetValue(PLTypeList::privateKey);
    if (wanted) server.StartHttps();
}

}  // namespace tellar
