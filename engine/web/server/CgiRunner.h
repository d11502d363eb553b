// The CGI runner of a listener: runs one CGI program, or one script through
// its interpreter, as a child process for one request. The child gets the
// CGI environment (a minimal inherited part, the request's variables and
// those of the server-variable provider), the request body on its standard
// input and its standard output and error read back, all on the loop of the
// connection that asked (no thread of its own), within MaxCGIWait; a child
// still running then is killed with everything it started.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/web/server/ServerVariables.h"

namespace tellar {

class ChildProcessRun;
class EventLoop;
class TWebConnection;

// How one run went.
struct cgiOutcome {
    enum Kind { Output, NotStarted, Nothing, TimedOut, TooLarge };
    Kind kind = Output;
    std::string output;  // the child's standard output
    std::string detail;  // for the log: why it failed, and what it wrote to standard error
};

class TICSCGI {
public:
    using TUnknownServerVariableProc =
        std::function<void(TWebConnection& connection, const std::string& variable, std::string& answer)>;
    using Done = std::function<void(cgiOutcome& outcome)>;
    static constexpr uint32_t kInfinite = 0xFFFFFFFFu;
    // A run's output is held whole before it is answered: a program that
    // writes more than this is stopped.
    static constexpr size_t kMaxOutput = size_t{256} << 20;

    TICSCGI() = default;
    TICSCGI(const TICSCGI&) = delete;
    TICSCGI& operator=(const TICSCGI&) = delete;

    // Milliseconds one run may take (kInfinite: no limit).
    std::atomic<uint32_t> MaxCGIWait{kInfinite};
    std::atomic<bool> KillIfTimeout{true};
    // Asked for each provider variable of a run's environment.
    TUnknownServerVariableProc UnknownServerVariable;

    std::string ServerSoftware() const;
    void SetServerSoftware(const std::string& text);

    // Runs program (with script as its one argument when not empty) in
    // workFolder on the connection's loop (call it there); done runs there
    // once unless the returned run is cancelled first. The body is the
    // child's whole input (none: an empty input).
    std::shared_ptr<ChildProcessRun> ExecuteScript(const std::string& program, const std::string& workFolder,
                                                   const std::string& script, TWebConnection& connection,
                                                   const scriptRequestFacts& facts, std::string body, Done done);

    // The child's whole environment: PATH, LANG and TZ of the engine when
    // set, then the request's variables, then the provider's answers that
    // are not empty ("NAME=VALUE" entries).
    std::vector<std::string> BuildEnvironment(const std::string& program, const std::string& script,
                                              const scriptRequestFacts& facts,
                                              const std::function<std::string(const std::string&)>& provider) const;
    // The names the provider is asked for, in order.
    static const std::vector<std::string>& ProviderVariables();

private:
    mutable std::mutex lock_;
    std::string serverSoftware_ = "Tellar Web/FTP Server";
};

// The parts of a script's output: the header block (up to the first empty
// line, CR LF or LF alone) and the body behind it. Without an empty line the
// whole output is the body.
struct scriptOutput {
    bool hasHeader = false;
    std::string status;     // "Status:" value, or the code and reason of an "HTTP/" first line
    std::string location;   // "Location:" value
    std::string contentType;
    std::string headerLines;  // the other header lines, each ended by CR LF
    std::string body;
};
scriptOutput ParseScriptOutput(const std::string& output);

}  // namespace tellar
