// Entry of the engine: runs in the foreground until SIGTERM or SIGINT.
#include <asio/signal_set.hpp>

#include <csignal>
#include <string>

#include "platform/EventLoop.h"
#include "platform/ProgramFolder.h"
#include "platform/SystemLog.h"

int main(int argc, char** argv) {
    std::string home;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--home" && i + 1 < argc) home = argv[++i];
        else if (arg.rfind("--home=", 0) == 0) home = arg.substr(7);
    }
    tellar::InitProgramFolder(home);
    tellar::EventLoop loop;
    asio::signal_set signals(loop.Context(), SIGINT, SIGTERM);
    signals.async_wait([&](const std::error_code&, int) { loop.Quit(); });
    tellar::SystemLog(tellar::LogLevel::Info, "", "TellarEngine running in " + tellar::ProgramFolder());
    loop.Run();
    return 0;
}
