// A small web server for request tests: the engine's web connection class and
// document handlers on one loop, with virtual domains, accounts, folders, rights, answer files,
// logs and address rules described by a configuration file. Its settings and
// log files live in a temporary program folder that is removed at the end.
// It runs the idle check of every connection and writes the waiting log
// lines twice a second. Prints
// "PORT <n>" once it listens and ends by itself after --lifetime seconds
// (default 120), on SIGTERM/SIGINT, or when stdin closes.
//
//   WebHarness --config FILE [--port N] [--lifetime SECONDS]
//
// Configuration lines (blank-separated; "#" starts a comment line):
//   domain NAME                      the domain the next lines configure
//   folder PATH [protected]          a folder (the domain's first is its home)
//   user NAME PASSWORD [GROUP]
//   rights PATH ACCOUNT LETTERS      seven rights letters, "-" for none
//   names PATH ACCOUNT               lists the account on a protected folder
//   error401|error403|error404|error500|error501 FILE
//   log w3c|native FILE
//   idle ACCOUNT SECONDS
//   rate ACCOUNT BYTES               largest download rate, bytes per second
//   limit ACCOUNT N                  requests the account may run at once
//   ratio ACCOUNT R UPLOADED DOWNLOADED  upload/download ratio and byte totals
//   pages NAME[,NAME...]             default pages
//   deny-ip PATTERN                  the address is refused (server-wide)
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/shared/AdmissionRules.h"
#include "engine/web/http/HttpServerComponent.h"
#include "engine/web/server/HttpServer.h"
#include "engine/web/server/HttpServerClientClass.h"
#include "engine/web/server/HttpServerThread.h"
#include "engine/web/site/HttpDomainPermissions.h"
#include "platform/ProgramFolder.h"
#include "platform/TextCase.h"

using namespace tellar;

namespace {

// The harness's server: the engine's web server object with one listener
// that does not listen itself, whose document handlers answer the requests
// of the harness's component.
class HarnessHost {
public:
    using Domain = std::shared_ptr<httpDomainPermissions>;

    HarnessHost() : server_("Default", nullptr) {
        listener_ = std::make_unique<httpServerThread>(false, server_, [](Message&) {});
    }
    ~HarnessHost() { listener_.reset(); }

    httpServerThread& Listener() { return *listener_; }
    admissionRules& Rules() { return server_.Permissions(); }
    Domain GetDomain(const std::string& name) { return server_.Permissions().GetDomain(name); }
    void FlushLogs() { server_.Permissions().FlushDomainLogs(); }

    Domain Add(const std::string& name) {
        if (auto d = GetDomain(name)) return d;
        server_.Permissions().AddDomain(name, false);
        auto d = GetDomain(name);
        if (d) d->LoadAll();
        return d;
    }

private:
    httpServer server_;
    std::unique_ptr<httpServerThread> listener_;
};

bool Configure(HarnessHost& host, const std::string& file) {
    std::ifstream in(file);
    if (!in) return false;
    host.Add("Default");
    auto domain = host.GetDomain("Default");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        if (!(words >> key) || key[0] == '#') continue;
        std::vector<std::string> a;
        for (std::string w; words >> w;) a.push_back(w);
        auto arg = [&](size_t i) { return i < a.size() ? a[i] : std::string(); };
        if (key == "domain") {
            domain = host.Add(arg(0));
        } else if (key == "folder") {
            domain->AddFolder(arg(0));
            if (arg(1) == "protected") domain->SetRequireAuthorization(arg(0), true);
        } else if (key == "user") {
            domain->AddUser(arg(0), arg(1), arg(2).empty() ? httpDomainPermissions::kAllOthers : arg(2));
        } else if (key == "rights") {
            const std::string letters = arg(2);
            if (!domain->FindFolder(arg(0), false)) return false;
            domain->AddFolderPermissionEntry(arg(0), arg(1), domain->GroupExists(arg(1)));
            for (int n = 0; n < 7; ++n)
                domain->SetFolderPermission(arg(0), arg(1), n, n < static_cast<int>(letters.size()) && letters[n] != '-');
        } else if (key == "names") {
            if (domain->GroupExists(arg(1)))
                domain->AddFolderGroup(arg(0), arg(1));
            else
                domain->AddFolderUser(arg(0), arg(1));
        } else if (key == "error401") {
            domain->Parameters().SetError401Answer(arg(0));
        } else if (key == "error403") {
            domain->Parameters().SetError403Answer(arg(0));
        } else if (key == "error404") {
            domain->Parameters().SetError404Answer(arg(0));
        } else if (key == "error500") {
            domain->Parameters().SetError500Answer(arg(0));
        } else if (key == "error501") {
            domain->Parameters().SetError501Answer(arg(0));
        } else if (key == "log") {
            std::string fields;
            for (int i = 0; i < 22; ++i) fields += i ? ",true" : "true";
            domain->SetLogFields(fields);
            if (arg(0) == "w3c") {
                domain->SetHTTPLogMode(2);
                domain->SetHTTPLogFileELFF(arg(1));
            } else {
                domain->SetHTTPLogMode(1);
                domain->SetHTTPLogFile(arg(1));
            }
            domain->SetFileLoggingEnabled(true);
        } else if (key == "idle") {
            domain->SetIdleTimeout(arg(0), std::atoi(arg(1).c_str()));
        } else if (key == "rate") {
            domain->SetMaxDownloadRate(arg(0), std::atoll(arg(1).c_str()));
        } else if (key == "limit") {
            domain->SetMaxAccountConnections(arg(0), std::atoi(arg(1).c_str()));
        } else if (key == "ratio") {
            domain->SetUDRatio(arg(0), std::atof(arg(1).c_str()));
            domain->AddUploadBytes(arg(0), std::atoll(arg(2).c_str()));
            domain->AddDownloadBytes(arg(0), std::atoll(arg(3).c_str()));
        } else if (key == "pages") {
            domain->SetDefaultPages(arg(0));
        } else if (key == "deny-ip") {
            host.Rules().SetIPListMode(1);
            host.Rules().AddIPEntry(arg(0));
        } else {
            std::cerr << "unknown configuration line: " << line << "\n";
            return false;
        }
    }
    return true;
}

std::map<std::string, std::string> ParseArgs(int argc, char** argv) {
    std::map<std::string, std::string> args;
    for (int i = 1; i + 1 < argc; ++i) {
        std::string key = argv[i];
        if (key.rfind("--", 0) == 0) args[key.substr(2)] = argv[++i];
    }
    return args;
}

}  // namespace

int main(int argc, char** argv) {
    auto args = ParseArgs(argc, argv);
    if (!args.count("config")) {
        std::cerr << "usage: WebHarness --config FILE [--port N] [--lifetime SECONDS]\n";
        return 2;
    }
    char pattern[] = "/tmp/tellar-web-harness-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) return 1;
    const std::string home = std::string(made) + "/";
    SetProgramFolder(home);

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    int status = 0;
    {
        HarnessHost host;
        if (!Configure(host, args["config"])) {
            std::cerr << "bad configuration\n";
            std::filesystem::remove_all(home);
            return 2;
        }
        EventLoop loop;
        loop.Start("web harness");
        std::unique_ptr<THttpServer> server;
        bool started = false;
        loop.RunAndWait([&] {
            server = std::make_unique<THttpServer>(loop);
            server->SetAddr("127.0.0.1");
            server->SetPortValue(args.count("port") ? args["port"] : "0");
            server->DefaultDoc = "";
            server->ConnectionClass = httpServerClientClass::Factory(host.Listener());
            try {
                server->Start();
                started = true;
            } catch (const std::exception& e) {
                std::cerr << e.what() << "\n";
            }
        });
        if (!started) {
            status = 1;
        } else {
            uint16_t port = 0;
            loop.RunAndWait([&] { port = server->ListeningPort(); });
            std::cout << "PORT " << port << std::endl;
            std::thread watcher([] {
                char c;
                while (::read(0, &c, 1) > 0) {
                }
                ::kill(::getpid(), SIGTERM);
            });
            watcher.detach();
            std::atomic<bool> ticking{true};
            std::thread ticker([&] {
                while (ticking) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    loop.Post([&] {
                        std::vector<httpServerClientClass*> all;
                        server->Socket().ForEachClient([&](TListedClient& c) {
                            if (auto* w = dynamic_cast<httpServerClientClass*>(&c)) all.push_back(w);
                        });
                        for (auto* c : all)
                            if (server->IsClient(c)) c->ConnectionCheck(true);
                        host.FlushLogs();
                    });
                }
            });
            const int lifetime = args.count("lifetime") ? std::atoi(args["lifetime"].c_str()) : 120;
            ::alarm(static_cast<unsigned>(lifetime > 0 ? lifetime : 120));
            int signal = 0;
            sigwait(&stopSignals, &signal);
            ticking = false;
            ticker.join();
        }
        loop.RunAndWait([&] {
            if (server) server->Stop();
            server.reset();
        });
        loop.QuitAndJoin();
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    std::_Exit(status);
}
