// A small FTP server for protocol tests: the program's FTP component with one
// fixed account and folder given on the command line, listening on loopback.
// Prints "PORT <n>" once it listens and ends by itself after --lifetime
// seconds (default 120), on SIGTERM/SIGINT, or when stdin closes.
//
//   FtpHarness --user NAME --pass PASSWORD --root FOLDER [--port N]
//              [--max-clients N] [--pasv-start N --pasv-size N]
//              [--cert FILE --key FILE] [--anti-hammering] [--fxp-allowed]
//              [--lifetime SECONDS]
#include "engine/ftp/server/FtpServerComponent.h"
#include "platform/EventLoop.h"
#include "platform/TextCase.h"
#include "platform/net/TlsContext.h"

#include <asio/signal_set.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>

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
    const std::string user = args["user"];
    const std::string password = args["pass"];
    std::string root = args["root"];
    if (root.empty() || root.back() != '/') root += '/';
    const bool antiHammering = args.count("anti-hammering") > 0;

    EventLoop loop;
    TFTPServer server(loop);
    server.Addr = "127.0.0.1";
    server.Port = std::to_string(IntArg(args, "port", 0));
    server.Banner = "220 Tellar test FTP server ready";
    server.MaxClients = IntArg(args, "max-clients", 0);
    server.FxpDisabled = args.count("fxp-allowed") == 0;
    if (args.count("pasv-start")) {
        server.SetPasvPortRangeStart(IntArg(args, "pasv-start", 0));
        server.SetPasvPortRangeSize(IntArg(args, "pasv-size", 0));
    }
    if (args.count("cert")) {
        TlsServerSettings tls;
        tls.certificateFile = args["cert"];
        tls.privateKeyFile = args.count("key") ? args["key"] : "";
        std::string error;
        server.SslContext = TlsContext::CreateServer(tls, error);
        if (!server.SslContext) {
            std::cerr << "TLS: " << error << "\n";
            return 1;
        }
        server.SslEnabled = true;
        TFtpSslTypes types;
        types.ftpAuthSsl = types.ftpAuthTls = types.ftpAuthTlsP = types.ftpAuthTlsC = true;
        server.SetFtpSslTypes(types);
    }

    server.OnLoginCheck = [&](TFTPServer&, TFtpCtrlSocket& client, const std::string& name, const std::string& pass,
                              bool& authenticated, std::string& answer, bool& hammering, bool&) {
        hammering = antiHammering;
        if (SameText(name, user) && pass == password) {
            authenticated = true;
            client.HomeDir = root;
            answer = "230 User " + name + " has successfully logged in.";
        } else {
            answer = "530 Login incorrect.";
        }
    };
    server.OnPortCheck = [](TFTPServer& s, TFtpCtrlSocket& client, const std::string& argument, bool& allowed) {
        allowed = !s.FxpDisabled || TFTPServer::PortNamesClient(argument, client.GetPeerAddr());
    };

    // The housekeeping tick that ends anti-hammering pauses.
    LoopTimer tick(loop, std::chrono::milliseconds(500), [&server] {
        for (int i = 0; i < server.GetClientCount(); ++i)
            if (TFtpCtrlSocket* c = server.GetClient(i)) server.CheckDelayedLoginReply(*c);
    });
    tick.SetEnabled(true);
    const int lifetime = IntArg(args, "lifetime", 120);
    LoopTimer endOfLife(loop, std::chrono::seconds(lifetime > 0 ? lifetime : 120), [&loop] { loop.Quit(); });
    endOfLife.SetEnabled(true);

    asio::signal_set signals(loop.Context(), SIGTERM, SIGINT);
    signals.async_wait([&loop](const std::error_code&, int) { loop.Quit(); });

    // A closed stdin (the test went away) ends the server too.
    std::thread watcher([&loop] {
        char c;
        while (::read(0, &c, 1) > 0) {
        }
        loop.Quit();
    });
    watcher.detach();

    try {
        server.Start();
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    std::cout << "PORT " << server.ListeningPort() << std::endl;
    loop.Run();
    server.DisconnectAll();
    std::_Exit(0);  // the stdin watcher may still be blocked in read
}
