// A small web server for the HTTP engine's tests: the multi-threaded HTTP
// component with its worker pool serving one folder on loopback, and with
// --cert/--key a TLS listener on a second port. Folders whose path starts
// with "/private" need the one account given on the command line (Digest
// or Basic). "/__status" answers "busy=<workers busy> pool=<workers>
// clients=<connections>" for both listeners together. Prints "PORT <n>" (and
// "TLSPORT <n>") once it listens; ends on SIGTERM/SIGINT, when stdin closes,
// or after --lifetime seconds (default 300).
//
//   HttpHarness --root FOLDER [--port N] [--tls-port N --cert FILE --key FILE]
//               [--user NAME --pass PASSWORD] [--nonce-age SECONDS]
//               [--max-clients N] [--lifetime SECONDS]
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "common/Messages.h"
#include "engine/web/server/HttpThreadManager.h"
#include "platform/net/TlsContext.h"

using namespace tellar;

namespace {

// Every option here takes a value, so the loop needs two words to be left: an option that comes
// last on the command line is dropped. The word after an option is taken as its value whatever it
// looks like; "--user --pass x" stores "--pass" under "user" and then skips "x". A repeated option
// keeps its last value.
std::map<std::string, std::string> ParseArgs(int argc, char** argv) {
    std::map<std::string, std::string> args;
    for (int i = 1; i + 1 < argc; ++i) {
        std::string key = argv[i];
        if (key.rfind("--", 0) != 0) continue;
        args[key.substr(2)] = argv[++i];
    }
    return args;
}

// The fallback covers only an absent option. Text that is not a number goes through atoi and gives
// 0.
int IntArg(const std::map<std::string, std::string>& args, const std::string& key, int fallback) {
    auto it = args.find(key);
    return it == args.end() ? fallback : std::atoi(it->second.c_str());
}

// What the web listener thread does for its component: workers from the
// pool, WM_HTTP_FREE_CLIENT on disconnect, WM_HTTP_WORKER_DONE back.
class TestListener {
public:
    // Each new connection takes a worker from the pool, and the worker comes back through target_
    // when its WM_HTTP_WORKER_DONE message arrives. The handlers capture this, so the object must
    // stay in place while the component runs.
    TestListener(EventLoop& loop, THttpMTServer& component, ListenerLink& link)
        : component_(component),
          target_(loop, [this](Message& m) {
              // The message carries the worker's own address in wParam.
              if (m.msg == WM_HTTP_WORKER_DONE) pool_.ReleaseWorker(reinterpret_cast<THTTPThread*>(m.wParam));
          }) {
        link.Listener = &target_;
        component.ListenBacklog = 200;
        component.OnCreateClient = [this](THttpMTServer& sender, SocketHandle& handle) {
            THTTPThread* worker = pool_.AcquireWorker();
            // The socket handle is moved into the post, so it must not be used here afterwards.
            THTTPThread::PostNewClient(*worker, sender, std::move(handle));
        };
        // A connection without a worker has nobody to tell, hence the null check.
        component.OnClientDisconnect = [](THttpMTServer&, THttpMTConnection& client, int) {
            if (auto* worker = static_cast<THTTPThread*>(client.Worker)) THTTPThread::PostFreeClient(*worker, client);
        };
    }
    // The component stops before the workers do, because its OnCreateClient handler draws on the
    // pool.
    ~TestListener() {
        component_.Stop();
        pool_.StopAll();
    }
    httpThreadManager& Pool() { return pool_; }

private:
    THttpMTServer& component_;
    httpThreadManager pool_;
    // Declared after pool_ and so destroyed before it: the message handler uses the pool.
    MessageTarget target_;
};

}  // namespace

int main(int argc, char** argv) {
    auto args = ParseArgs(argc, argv);
    if (!args.count("root")) {
        std::cerr << "usage: HttpHarness --root FOLDER [options]\n";
        return 2;
    }
    // Blocked before any thread starts, because new threads inherit the mask. The signals then
    // stay pending until sigwait takes them, instead of ending the process.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    const std::string user = args.count("user") ? args["user"] : "";
    const std::string password = args.count("pass") ? args["pass"] : "";
    const int nonceAge = IntArg(args, "nonce-age", 3600);

    EventLoop loop;
    loop.Start("http-listener");
    std::unique_ptr<THTTPServer> plain;
    std::unique_ptr<TSSLHTTPServer> tls;
    std::unique_ptr<TestListener> plainListener, tlsListener;
    std::string failure;

    // Settings shared by the plain and the TLS server; only the port differs.
    auto setUp = [&](THttpMTServer& c, int port) {
        c.SetDocDir(args["root"]);
        c.SetAddr("127.0.0.1");
        c.SetPortValue(std::to_string(port));
        c.Options = hoAllowDirList;
        c.MaxClients = IntArg(args, "max-clients", 0);
        c.AuthType = TAuthenticationType::atDigest;
        c.AuthRealm = "Tellar test";
        c.AuthDigestMethod = TAuthDigestMethod::daBoth;
        c.OnBeforeProcessRequest = [user, password](THttpMTServer&, THttpMTConnection& conn) {
            // A plain prefix test: "/private/a" and "/privateer" both need the account,
            // "/docs/private" does not.
            if (conn.Req().Path.rfind("/private", 0) != 0) {
                conn.Authenticated = true;
                return;
            }
            conn.CheckAuthorization(true, true, [&](const std::string& name, std::string& stored) {
                // Without --user no name is accepted, so the private folders stay closed to
                // everyone.
                if (user.empty() || name != user) return false;
                stored = password;
                return true;
            });
        };
    };
    // For any other path it returns with flags untouched. The pointers are captured by reference
    // and read at request time, so a server that was not created adds nothing. With 2 of 4 workers
    // busy on one listener and 1 of 3 on the other, the answer starts "busy=3 pool=7".
    auto status = [&](THttpMTServer&, THttpMTConnection& conn, THttpGetFlag& flags) {
        if (conn.Req().Path != "/__status") return;
        int64_t busy = 0;
        size_t pool = 0;
        int clients = 0;
        for (TestListener* l : {plainListener.get(), tlsListener.get()}) {
            if (!l) continue;
            busy += l->Pool().BusyCount();
            pool += l->Pool().Size();
        }
        if (plain) clients += plain->GetClientCount();
        if (tls) clients += tls->GetClientCount();
        conn.AnswerString(flags, "", "text/plain", "",
                          "busy=" + std::to_string(busy) + " pool=" + std::to_string(pool) +
                              " clients=" + std::to_string(clients));
    };

    // Each server gets its settings, handlers and TestListener before Start, so the first
    // connection already finds a worker. Exceptions are caught inside the task and handed to main
    // as text in failure. A TLS error can therefore follow a PORT line already printed, and the
    // exit code is still 1.
    loop.RunAndWait([&] {
        try {
            plain = std::make_unique<THTTPServer>(loop, nullptr);
            plain->SetNonceMaxAge(nonceAge);
            setUp(*plain, IntArg(args, "port", 0));
            plain->OnGetDocument = status;
            plainListener = std::make_unique<TestListener>(loop, *plain, *plain);
            plain->Start();
            std::cout << "PORT " << plain->ListeningPort() << std::endl;
            if (args.count("cert")) {
                TlsServerSettings settings;
                settings.certificateFile = args["cert"];
                settings.privateKeyFile = args.count("key") ? args["key"] : "";
                settings.sessionIdContext = "HttpHarness";
                std::string error;
                auto context = TlsContext::CreateServer(settings, error);
                if (!context) throw std::runtime_error("TLS: " + error);
                tls = std::make_unique<TSSLHTTPServer>(loop, nullptr);
                tls->SetNonceMaxAge(nonceAge);
                setUp(*tls, IntArg(args, "tls-port", 0));
                tls->OnGetDocument = status;
                tls->SetSslContext(context);
                tlsListener = std::make_unique<TestListener>(loop, *tls, *tls);
                tls->Start();
                std::cout << "TLSPORT " << tls->ListeningPort() << std::endl;
            }
        } catch (const std::exception& e) {
            failure = e.what();
        }
    });
    int code = 0;
    if (!failure.empty()) {
        std::cerr << failure << "\n";
        code = 1;
    } else {
        // End of input or a read error becomes a SIGTERM to the own process, which wakes the
        // sigwait below.
        std::thread watcher([] {
            char c;
            while (::read(0, &c, 1) > 0) {
            }
            ::kill(::getpid(), SIGTERM);
        });
        watcher.detach();
        // Zero, negative or non-numeric values become 300, since alarm(0) would set no alarm at
        // all.
        const int lifetime = IntArg(args, "lifetime", 300);
        ::alarm(static_cast<unsigned>(lifetime > 0 ? lifetime : 300));
        int signal = 0;
        sigwait(&stopSignals, &signal);
    }
    // The listeners go first: their destructors call Stop on the servers they refer to. This also
    // runs after a failed start, where resetting an empty pointer does nothing.
    loop.RunAndWait([&] {
        plainListener.reset();
        tlsListener.reset();
        plain.reset();
        tls.reset();
    });
    loop.QuitAndJoin();
    // Leaves at once, without waiting for the detached watcher, which may still be blocked in
    // read.
    std::_Exit(code);
}
