// A small FTP server for protocol tests: the engine's FTP server (its thread,
// component and sessions) with one account that has every right on the
// folder given on the command line, listening on loopback. Its settings,
// account and log files live in a temporary program folder that is removed
// at the end. It posts the engine's housekeeping tick twice a second. Prints "PORT <n>" once it listens and ends by itself after
// --lifetime seconds (default 120), on SIGTERM/SIGINT, or when stdin closes.
//
//   FtpHarness --user NAME --pass PASSWORD --root FOLDER [--port N]
//              [--max-clients N] [--pasv-start N --pasv-size N]
//              [--cert FILE --key FILE] [--anti-hammering] [--fxp-allowed]
//              [--lifetime SECONDS]
#include "FtpTestServer.h"
#include "common/Messages.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>

using namespace tellar;

namespace {

std::map<std::string, std::string> ParseArgs(int argc, char** argv) {
    std::map<std::string, std::string> args;
    for (int i = 1; i < argc; ++i) {
        std::string key = argv[i];
        if (key.rfind("--", 0) != 0) continue;
        key = key.substr(2);
        if (key == "anti-hammering" || key == "fxp-allowed") {
            args[key] = "1";
        } else if (i + 1 < argc) {
            args[key] = argv[++i];
        }
    }
    return args;
}

int IntArg(const std::map<std::string, std::string>& args, const std::string& key, int fallback) {
    auto it = args.find(key);
    return it == args.end() ? fallback : std::atoi(it->second.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    auto args = ParseArgs(argc, argv);
    if (!args.count("user") || !args.count("pass") || !args.count("root")) {
        std::cerr << "usage: FtpHarness --user NAME --pass PASSWORD --root FOLDER [options]\n";
        return 2;
    }
    FtpTestServerOptions options;
    options.user = args["user"];
    options.password = args["pass"];
    options.root = args["root"];
    options.port = static_cast<uint16_t>(IntArg(args, "port", 0));
    options.maxClients = static_cast<uint32_t>(IntArg(args, "max-clients", 0));
    options.pasvStart = IntArg(args, "pasv-start", 0);
    options.pasvSize = IntArg(args, "pasv-size", 0);
    options.certFile = args.count("cert") ? args["cert"] : "";
    options.keyFile = args.count("key") ? args["key"] : "";
    options.antiHammering = args.count("anti-hammering") > 0;
    options.fxpAllowed = args.count("fxp-allowed") > 0;
    options.banner = "Tellar test FTP server ready";

    char pattern[] = "/tmp/tellar-ftp-harness-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) {
        std::cerr << "no temporary folder\n";
        return 1;
    }
    const std::string home = std::string(made) + "/";

    // The signals end the wait below; every other thread keeps them blocked.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    int status = 0;
    {
        FtpTestServer server(home, options);
        if (!server.Start()) {
            std::cerr << "the FTP server did not start\n";
            status = 1;
        } else {
            std::cout << "PORT " << server.Port() << std::endl;
            // A closed stdin (the test went away) ends the server too.
            std::thread watcher([] {
                char c;
                while (::read(0, &c, 1) > 0) {
                }
                ::kill(::getpid(), SIGTERM);
            });
            watcher.detach();
            // The housekeeping tick of the engine (it ends anti-hammering
            // pauses), twice a second.
            std::atomic<bool> ticking{true};
            std::thread ticker([&] {
                while (ticking) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(500));
                    if (server.Server().Thread) server.Server().Thread->PostMessage(WM_FTP_TICK, 0, 0);
                }
            });
            const int lifetime = IntArg(args, "lifetime", 120);
            ::alarm(static_cast<unsigned>(lifetime > 0 ? lifetime : 120));
            int signal = 0;
            sigwait(&stopSignals, &signal);
            ticking = false;
            ticker.join();
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    std::_Exit(status);  // the stdin watcher may still be blocked in read
}
