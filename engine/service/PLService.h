// The engine process: its command line (installing and removing the systemd
// unit, the program folder), and the service with its fixed start and stop
// order. The service loop runs on the main thread; SIGTERM and SIGINT run the
// stop once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/EventLoop.h"
#include "platform/StringList.h"

namespace tellar {

class PLTypeList;
class AdminServer;

// What the command line asks for.
struct ServiceCommandLine {
    bool install = false;
    bool uninstall = false;
    bool silent = false;
    std::string home;        // --home FOLDER
    std::string unitFolder;  // --unit-folder FOLDER, else $TELLAR_UNIT_FOLDER
    std::vector<std::string> errors;

    static ServiceCommandLine Parse(const std::vector<std::string>& args);
};

// True for "/NAME" or "-NAME" in any letter case.
bool IsCommandLineSwitch(const std::string& arg, const std::string& name);

class TPLService {
public:
    static constexpr const char* Name = "PLService";
    static constexpr const char* DisplayName = "Morvane Tellar Web/FTP Server";
    static constexpr const char* Description =
        "Serves files using FTP and HTTP protocols with remote administration, authentication, quotas and speed "
        "limits.";

    explicit TPLService(EventLoop& serviceLoop);
    ~TPLService();
    TPLService(const TPLService&) = delete;
    TPLService& operator=(const TPLService&) = delete;

    // Builds the process-wide objects in their order and starts the servers;
    // started is true exactly when the plain administration listener started.
    // On failure nothing built here is saved or freed.
    void ServiceStart(bool& started);
    void ServiceStop(bool& stopped);
    // Stops and saves everything, then frees the process-wide objects in
    // their order. Runs once; later calls do nothing.
    void ServiceShutdown();
    // Sets the installed unit to start with the system and gives it its
    // description; the result is ignored.
    void ServiceAfterInstall(const std::string& unitFolder);

    // Writes the unit (ExecStart= the engine with its program folder) and
    // runs ServiceAfterInstall. False with a reason on failure.
    bool Install(const std::string& unitFolder, const std::string& home, std::string& error);
    bool Uninstall(const std::string& unitFolder, std::string& error);

    // Starts the service on the loop, runs the loop until a stop signal has
    // been handled, and answers the process's exit status.
    int Run();

    const StringList* Ratios() const { return ratioList_.get(); }

private:
    void Abandon();

    EventLoop& loop_;
    std::unique_ptr<PLTypeList> typeList_;
    std::unique_ptr<StringList> ratioList_;
    std::unique_ptr<AdminServer> adminServer_;
    bool containerMade_ = false;
    bool shutDown_ = false;
};

// The engine's entry: answers the exit status.
int RunServiceApplication(const std::vector<std::string>& args);

// The ratio choices of the running service (null outside it).
const StringList* GetRatioList();

}  // namespace tellar
