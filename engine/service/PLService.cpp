#include "engine/service/PLService.h"

#include <asio/signal_set.hpp>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/LogHelpers.h"
#include "common/PLTypeList.h"
#include "common/SettingsFiles.h"
#include "common/TextHelpers.h"
#include "engine/admin/AdminServer.h"
#include "engine/ftp/server/IndexThread.h"
#include "engine/service/ServerContainer.h"
#include "platform/FileSystem.h"
#include "platform/NoPipeSignal.h"
#include "platform/ProgramFolder.h"
#include "platform/SystemInfo.h"
#include "platform/SystemLog.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

const StringList* ratioListOfService = nullptr;

const char* const kUsage =
    "usage: TellarEngine [--home FOLDER] [--unit-folder FOLDER] [/INSTALL | /UNINSTALL] [/SILENT]";

// Takes the value of "--name VALUE" or "--name=VALUE"; false when arg is not
// that option.
bool TakeOption(const std::vector<std::string>& args, size_t& i, const std::string& name, std::string& value,
                std::vector<std::string>& errors) {
    const std::string& arg = args[i];
    if (arg == name) {
        if (i + 1 >= args.size()) {
            errors.push_back(name + " needs a folder");
            return true;
        }
        value = args[++i];
        return true;
    }
    if (arg.rfind(name + "=", 0) == 0) {
        value = arg.substr(name.size() + 1);
        return true;
    }
    return false;
}

// One ExecStart= word: quoted, with the characters systemd treats specially
// escaped.
std::string UnitWord(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '%') out += '%';
        if (c == '$') out += '$';
        out += c;
    }
    return out + "\"";
}

bool UsesSystemd(const std::string& unitFolder) {
    return WithTrailingSlash(unitFolder) == DefaultServiceUnitFolder() && ProgramOnPath("systemctl");
}

std::string UnitFileName() { return std::string(TPLService::Name) + ".service"; }

}  // namespace

bool IsCommandLineSwitch(const std::string& arg, const std::string& name) {
    if (arg.size() < 2 || (arg[0] != '/' && arg[0] != '-')) return false;
    return SameText(std::string_view(arg).substr(1), name);
}

ServiceCommandLine ServiceCommandLine::Parse(const std::vector<std::string>& args) {
    ServiceCommandLine line;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (IsCommandLineSwitch(arg, "INSTALL")) line.install = true;
        else if (IsCommandLineSwitch(arg, "UNINSTALL")) line.uninstall = true;
        else if (IsCommandLineSwitch(arg, "SILENT")) line.silent = true;
        else if (TakeOption(args, i, "--home", line.home, line.errors)) continue;
        else if (TakeOption(args, i, "--unit-folder", line.unitFolder, line.errors)) continue;
        else line.errors.push_back("unknown argument \"" + arg + "\"");
    }
    if (line.unitFolder.empty()) {
        const char* env = std::getenv("TELLAR_UNIT_FOLDER");
        line.unitFolder = env && *env ? env : DefaultServiceUnitFolder();
    }
    line.unitFolder = WithTrailingSlash(line.unitFolder);
    return line;
}

TPLService::TPLService(EventLoop& serviceLoop) : loop_(serviceLoop) {}

TPLService::~TPLService() { ServiceShutdown(); }

void TPLService::ServiceStart(bool& started) {
    started = false;
    typeList_ = std::make_unique<PLTypeList>();
    ratioList_ = std::make_unique<StringList>(RatioList());
    ratioListOfService = ratioList_.get();
    // FTP servers with MD5 indexing on start their index thread.
    InstallFtpIndexThread();
    CreateServerContainer(loop_);
    containerMade_ = true;
    adminServer_ = std::make_unique<AdminServer>(loop_, *GetServerContainer());
    SetAdminServer(adminServer_.get());
    started = adminServer_->StartHttpListener();
    if (started) {
        // The HTTPS listener runs when it has a usable certificate; without
        // one the reason is logged and the engine goes on.
        adminServer_->StartHttpsListener();
        GetServerContainer()->StartAllServers();
        return;
    }
    Abandon();
}

void TPLService::Abandon() {
    // The service ends without running: nothing made so far is saved or
    // freed (their destructors would write settings files).
    (void)adminServer_.release();
    (void)ratioList_.release();
    (void)typeList_.release();
    containerMade_ = false;
}

void TPLService::ServiceStop(bool& stopped) {
    ServiceShutdown();
    stopped = true;
}

void TPLService::ServiceShutdown() {
    if (shutDown_ || !containerMade_) return;
    shutDown_ = true;
    // Every settings file the stop changes is written once, at its end.
    SettingsWriteBatch writes;
    auto step = [](const char* what, auto&& action) {
        try {
            action();
        } catch (const std::exception& e) {
            SystemLog(LogLevel::Error, DisplayName, std::string(what) + " failed: " + e.what());
        }
    };
    step("stopping the servers", [] {
        if (serverContainer* container = GetServerContainer()) container->StopAllServers();
    });
    step("closing the administration server", [this] {
        SetAdminServer(nullptr);
        adminServer_.reset();
    });
    step("freeing the servers", [] { FreeServerContainer(); });
    step("saving the settings files", [&writes] { writes.Commit(); });
    ratioListOfService = nullptr;
    ratioList_.reset();
    step("freeing the settings files", [this] { typeList_.reset(); });
}

void TPLService::ServiceAfterInstall(const std::string& unitFolder) {
    (void)SetServiceAutoStart(Description, Name, unitFolder);
}

bool TPLService::Install(const std::string& unitFolder, const std::string& home, std::string& error) {
    std::string exe = ExecutablePath();
    if (exe.empty()) {
        error = "The path of the engine cannot be read.";
        return false;
    }
    std::string exec = UnitWord(exe);
    if (!home.empty() || ProgramFolder() != ExecutableFolder()) exec += " --home " + UnitWord(ProgramFolder());
    std::string unit = std::string("# ") + DisplayName + "\n" +
                       "[Unit]\n"
                       "Description=" + DisplayName + "\n"
                       "After=network-online.target\n"
                       "Wants=network-online.target\n"
                       "\n"
                       "[Service]\n"
                       "Type=simple\n"
                       "ExecStart=" + exec + "\n"
                       "KillSignal=SIGTERM\n"
                       "LimitNOFILE=65536\n"
                       "\n"
                       "[Install]\n"
                       "WantedBy=multi-user.target\n";
    std::string path = unitFolder + UnitFileName();
    if (int rc = WriteFileAtomic(path, unit, 0644); rc != 0) {
        error = "The service unit " + path + " cannot be written: " + std::strerror(rc);
        return false;
    }
    if (UsesSystemd(unitFolder)) RunProgramQuietly({"systemctl", "daemon-reload"});
    ServiceAfterInstall(unitFolder);
    return true;
}

bool TPLService::Uninstall(const std::string& unitFolder, std::string& error) {
    std::string path = unitFolder + UnitFileName();
    if (!PathExists(path)) {
        error = std::string("The service ") + Name + " is not installed (" + path + ").";
        return false;
    }
    bool systemd = UsesSystemd(unitFolder);
    if (systemd) RunProgramQuietly({"systemctl", "disable", UnitFileName()});
    if (const int removeError = RemoveFile(path); removeError != 0) {
        error = "The service unit " + path + " cannot be removed: " + std::strerror(removeError);
        return false;
    }
    if (systemd) RunProgramQuietly({"systemctl", "daemon-reload"});
    return true;
}

int TPLService::Run() {
    // Installed before the start so that a stop signal during it waits for
    // the handler instead of ending the process. SIGHUP (the terminal of a
    // run by hand closed) stops and saves too, instead of ending the process
    // with the accounts and settings unsaved; a closed pipe on stderr is no
    // reason to end.
    IgnorePipeSignal();
    asio::signal_set signals(loop_.Context(), SIGINT, SIGTERM, SIGHUP);
    int status = 0;
    loop_.Post([&] {
        bool started = false;
        try {
            ServiceStart(started);
        } catch (const std::exception& e) {
            SystemLog(LogLevel::Error, DisplayName, std::string("the service did not start: ") + e.what());
            Abandon();
            started = false;
        }
        if (!started) {
            status = 1;
            loop_.Quit();
            return;
        }
        signals.async_wait([&](const std::error_code& ec, int) {
            if (ec) return;
            bool stopped = false;
            ServiceStop(stopped);
            loop_.Quit();
        });
    });
    loop_.Run();
    return status;
}

int RunServiceApplication(const std::vector<std::string>& args) {
    ServiceCommandLine line = ServiceCommandLine::Parse(args);
    if (!line.errors.empty()) {
        for (const auto& e : line.errors) std::fprintf(stderr, "TellarEngine: %s\n", e.c_str());
        std::fprintf(stderr, "%s\n", kUsage);
        return 2;
    }
    InitProgramFolder(line.home);
    EventLoop loop;
    TPLService service(loop);
    if (line.install || line.uninstall) {
        std::string error;
        bool ok = line.install ? service.Install(line.unitFolder, line.home, error)
                               : service.Uninstall(line.unitFolder, error);
        if (!ok) {
            ShowErrorBox(error);
            return 1;
        }
        if (!line.silent)
            SystemLog(LogLevel::Info, TPLService::DisplayName,
                      line.install ? "Service installed successfully" : "Service uninstalled successfully");
        return 0;
    }
    // Every connection holds a descriptor: the engine takes all the system
    // grants it.
    RaiseOpenFileLimit();
    return service.Run();
}

const StringList* GetRatioList() { return ratioListOfService; }

}  // namespace tellar
