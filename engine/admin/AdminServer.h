// The administration server: the engine's endpoint for the administration
// program. It owns the administrator accounts, its settings (section
// "AdminServer" of "PelliforServer.ini": "IP", "Port", "SecurePort",
// "CertFile", "PrivateKey", "PassPhrase" (scrambled), "AcceptedHosts"), and
// two listeners: plain HTTP and HTTPS (TLS 1.2 or later), both bound to the
// configured "IP". The HTTPS listener runs only with a usable certificate and
// key; otherwise the reason is logged and it stays off.
//
// One request is one POST whose body is a request document; HandleRequest
// turns the body into the answer: authentication on every request (with a
// growing pause for a peer or a name that keeps failing, AdminLoginDelay),
// the access class of the word, its handler, the save after a word that
// changes something, and the reply document. A password that has to be
// checked against its digest is checked on the helper thread
// "admin-digest", so the service loop goes on meanwhile; one such attempt
// per peer address runs at a time, the peer's further requests wait for it
// (at most kMaxWaiting; more are refused at once).
//
// Changed listener values (CHANGE_ADMIN_SETTINGS) wait as pending values
// until the reply has been sent; then RestartListeners applies them, each
// listener on its own with a fall-back to its previous address and port, and
// saves the values in use.
//
// Everything but the digests runs on the service thread.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/AdminMessages.h"
#include "engine/admin/AdminConnectionCaps.h"
#include "engine/admin/AdminLoginDelay.h"
#include "engine/admin/AdminPermissions.h"

namespace tellar {

class EventLoop;
class adminHost;
class ftpServer;
class httpServer;
class AdminListener;
class AdminUser;

class AdminServer {
public:
    // The answer to one request body.
    struct Answer {
        bool abort = false;       // close the connection without an answer
        std::string body;         // the reply document
        std::chrono::milliseconds delay{0};  // wait this long before sending
        bool loggedIn = false;    // the request carried a valid login
    };

    // Reads the accounts file and the settings; starts nothing.
    AdminServer(EventLoop& loop, adminHost& host);
    // Stops the listeners, writes the accounts and the settings.
    ~AdminServer();
    AdminServer(const AdminServer&) = delete;
    AdminServer& operator=(const AdminServer&) = delete;

    void LoadSettings();
    void SaveSettings();

    // Starts the plain listener (applying a pending address and port, with a
    // fall-back to the previous ones); on failure logs "Unable to start
    // Remote Admin Server on port " + port + "." and answers false.
    bool StartHttpListener();
    // The same for the HTTPS listener; false also without a usable
    // certificate and key.
    bool StartHttpsListener();
    void StopHttpListener();
    void StopHttpsListener();
    // Stop both, start both (pending values applied), clear the pending
    // values, save the settings.
    void RestartListeners();

    bool IsListening() const;
    bool IsSecureListening() const;
    // The ports the listeners are bound to (the real one when "0" was
    // configured); 0 while not listening.
    unsigned short BoundPort() const;
    unsigned short BoundSecurePort() const;

    // One complete request body from a peer address; done gets its answer
    // on the service loop, at once or once the password's digest has been
    // checked (never when the server is destroyed first).
    using AnswerHandler = std::function<void(Answer)>;
    static constexpr size_t kMaxWaiting = 16;
    void HandleRequest(const std::string& body, const std::string& peerAddress, AnswerHandler done);
    // Called by a listener once an answer has been sent completely: asks the
    // host for a restart when listener values are pending.
    void RequestDone();

    // The requesting administrator's view of the servers (null when the
    // server is missing or not assigned to a delegated administrator).
    ftpServer* FindFtpServerForAdmin(const std::string& server, const std::string& name, const std::string& password);
    httpServer* FindHttpServerForAdmin(const std::string& server, const std::string& name,
                                       const std::string& password);
    // The HTTP server when it has the domain and the administrator may use
    // that pair (a super administrator any); domainName gets the domain's
    // name as listed. Null otherwise.
    httpServer* FindHttpDomainForAdmin(const std::string& server, const std::string& domain, const std::string& name,
                                       const std::string& password, std::string& domainName);
    // Server names the administrator may see, the server added last first.
    std::vector<std::string> GetFtpServerNamesForAdmin(const std::string& name, const std::string& password);
    std::vector<std::string> GetHttpServerNamesForAdmin(const std::string& name, const std::string& password);

    AdminPermissions& Permissions() { return *permissions_; }
    // The connections of both listeners that have not logged in yet.
    AdminConnectionCaps& ConnectionCaps() { return connectionCaps_; }
    adminHost& Host() { return host_; }

    // The listeners' settings, as texts.
    std::string ListenAddress = "0.0.0.0";
    std::string ListenPort = "30000";
    std::string SecurePort = "30001";
    // Values to apply at the next restart; empty when none.
    std::string PendingIP;
    std::string PendingPort;
    std::string PendingSecurePort;
    // The engine's address report, written by the WAN-address discovery.
    std::string IPStatusString;
    // The HTTPS listener's settings.
    std::string CertFile;
    std::string PrivateKey;
    std::string PassPhrase;
    std::string AcceptedHosts = "localhost";

private:
    struct Attempt {
        std::string body;
        std::string peer;
        AnswerHandler done;
    };
    // The attempts of one peer address: whether one is being checked, and
    // the ones that wait for it.
    struct PeerTurn {
        bool busy = false;
        std::deque<Attempt> waiting;
    };
    void StartAttempt(Attempt attempt);
    // Checks the password against the stored digest (known false: an unknown
    // name, checked against a digest of its own) on the digest thread, and
    // goes on with the attempt on the service loop.
    void CheckDigest(Attempt attempt, RequestDocument document, std::string storedHash, bool known);
    // Starts the peer's waiting attempts while none is being checked.
    void NextAttempt(const std::string& peer);
    Answer RefuseLogin(const std::string& peer, const std::string& name, bool checked);
    // The request of a verified administrator (its answer marked logged in).
    Answer Execute(const RequestDocument& document, const std::string& peerAddress, const AdminUser& account);
    bool StartListener(bool secure);
    // Stops a listener's listening; its connections finish on their own.
    void Retire(std::unique_ptr<AdminListener> listener);

    EventLoop& loop_;
    adminHost& host_;
    std::unique_ptr<AdminPermissions> permissions_;
    AdminLoginDelay loginDelay_;
    std::map<std::string, PeerTurn> turns_;
    std::unique_ptr<EventLoop> digestLoop_;  // started with the first digest
    AdminConnectionCaps connectionCaps_;  // outlives the listeners that count in it
    std::unique_ptr<AdminListener> listener_;
    std::unique_ptr<AdminListener> secureListener_;
    std::vector<std::unique_ptr<AdminListener>> retired_;
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

// The process's one administration server (set by the service start); null
// when there is none.
AdminServer* GetAdminServer();
void SetAdminServer(AdminServer* server);

}  // namespace tellar
