/*
 * Runs a CGI child for one request and splits script output into header fields and body.
 * ExecuteScript builds the environment, with the server-variable handler answering for the
 * provider names, then starts the child on the connection's loop. When the run ends, its callback
 * sorts the result into one outcome kind and hands it to done. ParseScriptOutput is a separate
 * step that works on the output text alone and keeps no state. The server software text is the one
 * member guarded by the lock.
 */
#include "engine/web/server/CgiRunner.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "common/TextHelpers.h"
#include "engine/web/http/WebConnection.h"
#include "platform/ChildProcess.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

// Environment texts end at a NUL byte: one inside a value is cut there.
std::string EnvironmentText(const std::string& value) {
    const size_t nul = value.find('\0');
    return nul == std::string::npos ? value : value.substr(0, nul);
}

std::string StartFailure(int error) {
    return "the program could not be started: " + std::generic_category().message(error);
}

}  // namespace

// Returns a copy made under the lock, so the caller holds no reference to text another thread may
// replace.
std::string TICSCGI::ServerSoftware() const {
    std::lock_guard<std::mutex> hold(lock_);
    return serverSoftware_;
}

void TICSCGI::SetServerSoftware(const std::string& text) {
    std::lock_guard<std::mutex> hold(lock_);
    serverSoftware_ = text;
}

const std::vector<std::string>& TICSCGI::ProviderVariables() {
    static const std::vector<std::string> names = {
        "REQUEST_URI",          "AUTH_TYPE",           "USER_NAME",          "AUTH_USER",
        "AUTH_NAME",            "USER_PASSWORD",       "AUTH_PASSWORD",      "HTTP_FROM",
        "ACTIVE_SESSIONS",      "HTTP_AUTHORIZATION",  "INSTANCE_META_DATA", "INSTANCE_META_PATH",
        "URL",                  "HTTP_RAW",            "ALL_HTTP",           "ALL_RAW",
        "HTTP_ALL",             "APPL_MD_PATH",        "APPL_PHYSICAL_PATH", "SERVER_SOFTWARE",
        "SERVER_NAME",          "HTTP_HOST",           "SERVER_VERSION",     "SERVER_PORT",
        "SECURE_SERVER_PORT",   "SERVER_SECURE_PORT",  "ACCEPT_CHARSET",     "HTTP_ACCEPT_CHARSET",
        "HTTP_COOKIE",          "COOKIE",              "SCRIPT_FILENAME",    "REDIRECT_STATUS",
        "HTTP_REDIRECT_STATUS", "REDIRECT_URL",        "REMOTE_USER",        "REDIRECT_STATUS_URL",
        "ORIG_PATH_TRANSLATED", "ORIG_PATH_INFO",      "ORIG_SCRIPT_NAME",   "ORIG_SCRIPT_FILENAME"};
    return names;
}

// The first entry of a name wins: inherited ones come before the request's, and the provider's
// come last, so a provider answer can't replace a value already set.
std::vector<std::string> TICSCGI::BuildEnvironment(
    const std::string& program, const std::string& script, const scriptRequestFacts& f,
    const std::function<std::string(const std::string&)>& provider) const {
    std::vector<std::string> entries = InheritedEnvironment({"PATH", "LANG", "TZ"});
    std::set<std::string> named;
    for (const std::string& e : entries) named.insert(e.substr(0, e.find('=')));
    // The empty test comes before the insert, so an empty value doesn't reserve its name and a
    // later non-empty one can still be added.
    auto add = [&](const std::string& name, const std::string& value) {
        const std::string text = EnvironmentText(value);
        if (text.empty() || !named.insert(name).second) return;
        entries.push_back(name + "=" + text);
    };
    // A length of zero becomes the text "0", which is not empty, so the child is told the length
    // even when there is no body.
    const std::string length = std::to_string(f.ContentLength);
    add("PATH_INFO", f.PathInfo);
    add("SCRIPT_NAME", ServerVariableValue(f, "SCRIPT_NAME"));
    // Without a script the program is itself the requested file, so its own path is given.
    add("PATH_TRANSLATED", script.empty() ? program : script);
    add("GATEWAY_INTERFACE", "CGI/1.2");
    add("REQUEST_METHOD", f.Method);
    add("REMOTE_HOST", f.ClientAddress);
    add("REMOTE_IDENT", f.ClientAddress + ":" + f.ClientPort);
    add("REMOTE_ADDR", f.ClientAddress);
    add("QUERY_STRING", f.Query);
    add("QUERYSTRING", f.Query);
    add("SERVER_PROTOCOL", f.Version);
    add("CONTENT_TYPE", f.ContentType);
    add("CONTENT_LENGTH", length);
    add("HTTP_ACCEPT", f.Accept);
    add("HTTP_ACCEPT_ENCODING", f.AcceptEncoding);
    add("HTTP_ACCEPT_LANGUAGE", f.AcceptLanguage);
    add("HTTP_USER_AGENT", f.UserAgent);
    add("HTTP_CONTENT_LENGTH", length);
    add("HTTP_CONNECTION", f.Connection);
    add("HTTP_CONTENT_TYPE", f.ContentType);
    add("HTTP_REFERER", f.Referer);
    if (provider)
        for (const std::string& name : ProviderVariables()) add(name, provider(name));
    return entries;
}

std::shared_ptr<ChildProcessRun> TICSCGI::ExecuteScript(const std::string& program, const std::string& workFolder,
                                                        const std::string& script, TWebConnection& connection,
                                                        const scriptRequestFacts& facts, std::string body,
                                                        Done done) {
    // Replaces a blank text before the provider is asked, since a handler may read it back through
    // ServerSoftware().
    if (TrimBlanks(ServerSoftware()).empty()) SetServerSoftware("Morvane Tellar Web/FTP Server");
    ChildProcessPlan plan;
    plan.program = program;
    if (!script.empty()) plan.arguments.push_back(script);
    plan.workFolder = workFolder;
    plan.maxOutput = kMaxOutput;
    TWebConnection* asked = &connection;
    // The raw connection pointer is used only inside the BuildEnvironment call below and isn't
    // kept for the run. With no handler set each answer is empty, and add drops it.
    auto provider = [this, asked](const std::string& name) {
        std::string answer;
        if (UnknownServerVariable) UnknownServerVariable(*asked, name, answer);
        return answer;
    };
    plan.environment = BuildEnvironment(program, script, facts, provider);
    // Read once, so the test and the duration use the same value even if another thread changes
    // the setting. Zero milliseconds stands for no limit in the Start call, so a configured wait
    // of 0 is raised to 1. With KillIfTimeout off, the run has no limit whatever the wait.
    const uint32_t wait = MaxCGIWait.load();
    const bool limited = wait != kInfinite && KillIfTimeout.load();
    return ChildProcessRun::Start(
        connection.Loop(), plan, std::move(body),
        limited ? std::chrono::milliseconds(std::max<uint32_t>(wait, 1)) : std::chrono::milliseconds(0),
        [done = std::move(done), program](ChildProcessResult& r) {
            cgiOutcome outcome;
            outcome.output = std::move(r.output);
            std::string errors = TrimBlanks(r.errors);
            // Caps the error text for the log: 2500 bytes become the first 2000 plus three dots.
            if (errors.size() > 2000) errors = errors.substr(0, 2000) + "...";
            // Line breaks and other control characters become blanks, which keeps the detail on
            // one line. The cast matters where char is signed: bytes from 0x80 up would be
            // negative there and be blanked too.
            for (char& ch : errors)
                if (static_cast<unsigned char>(ch) < 0x20) ch = ' ';
            // The order decides the kind when several hold: a run that timed out without output is
            // TimedOut, not Nothing. TooLarge discards the partial output, while TimedOut keeps
            // it. The exit code doesn't affect the kind, so a failing program that wrote something
            // still counts as Output.
            if (!r.started) {
                outcome.kind = cgiOutcome::NotStarted;
                outcome.detail = StartFailure(r.startError);
            } else if (r.outputCut) {
                outcome.kind = cgiOutcome::TooLarge;
                outcome.output.clear();
                outcome.detail = "the program's output passed " + std::to_string(kMaxOutput >> 20) +
                                 " MiB and it was stopped";
            } else if (r.timedOut) {
                outcome.kind = cgiOutcome::TimedOut;
                outcome.detail = "the program did not end in time and was stopped";
            } else if (outcome.output.empty()) {
                outcome.kind = cgiOutcome::Nothing;
                outcome.detail = "the program returned nothing (exit code " + std::to_string(r.exitStatus) + ")";
            }
            // Added for successful runs too, so a non-empty detail alone doesn't mean failure.
            if (!errors.empty()) outcome.detail += (outcome.detail.empty() ? "" : "; ") + ("error output: " + errors);
            if (done) done(outcome);
        });
}

// Finds the earliest empty line in any of three forms, then reads the lines before it one by one.
scriptOutput ParseScriptOutput(const std::string& output) {
    scriptOutput parsed;
    // The header block ends at the first empty line, CR LF or LF alone.
    const size_t crlf = output.find("\r\n\r\n");
    const size_t lflf = output.find("\n\n");
    size_t end = std::string::npos, skip = 0;
    // The earlier match wins, so an empty line inside the body isn't taken for the end of the
    // header. For "A: b\r\n\r\nx", end is 4 and skip 4, and the body starts at 8 with "x".
    if (crlf != std::string::npos && (lflf == std::string::npos || crlf < lflf)) {
        end = crlf;
        skip = 4;
    } else if (lflf != std::string::npos) {
        end = lflf;
        skip = 2;
    }
    // A block that mixes the two forms ("\n\r\n").
    const size_t mixed = output.find("\n\r\n");
    // This pattern also occurs inside a plain CR LF pair, but one byte later (5 against 4 in such
    // a block), so the strict comparison leaves that result alone.
    if (mixed != std::string::npos && (end == std::string::npos || mixed < end)) {
        end = mixed;
        skip = 3;
    }
    if (end == std::string::npos) {
        parsed.body = output;
        return parsed;
    }
    parsed.hasHeader = true;
    parsed.body = output.substr(end + skip);
    const std::string block = output.substr(0, end);
    size_t start = 0;
    bool first = true;
    // Each pass moves start past the line feed it found, or to one past the block's size after the
    // last line, which ends the loop.
    while (start <= block.size()) {
        size_t stop = block.find('\n', start);
        if (stop == std::string::npos) stop = block.size();
        std::string line = block.substr(start, stop - start);
        start = stop + 1;
        // No CR survives inside a line: nothing can be smuggled into the answer.
        std::string clean;
        for (char ch : line)
            if (ch != '\r' && ch != '\0') clean += ch;
        line = clean;
        if (line.empty()) continue;
        // Only the first non-empty line can be a status line: "HTTP/1.1 404 Not Found" gives the
        // status "404 Not Found". A "Status:" line after it overrides that.
        if (first && UpperAscii(line.substr(0, 5)) == "HTTP/") {
            const size_t blank = line.find(' ');
            if (blank != std::string::npos) parsed.status = TrimBlanks(line.substr(blank + 1));
            first = false;
            continue;
        }
        first = false;
        const size_t colon = line.find(':');
        // Lines without a name before a colon are dropped, as are names containing a blank, rather
        // than passed on as malformed headers.
        if (colon == std::string::npos || colon == 0) continue;
        const std::string name = TrimBlanks(line.substr(0, colon));
        if (name.empty() || name.find(' ') != std::string::npos) continue;
        // Only the first colon separates, so "X-Time: 10:30" keeps the value "10:30".
        const std::string value = TrimBlanks(line.substr(colon + 1));
        const std::string lower = LowerAscii(name);
        // For status, location and content type the last line wins, while other names are appended
        // in order, so repeated ones such as Set-Cookie all survive.
        if (lower == "status") {
            parsed.status = value;
        } else if (lower == "location") {
            parsed.location = value;
        } else if (lower == "content-type") {
            parsed.contentType = value;
        } else if (lower == "content-length" || lower == "connection" || lower == "transfer-encoding" ||
                   lower == "keep-alive" || lower == "date" || lower == "server") {
            // The engine writes these itself.
        } else {
            parsed.headerLines += name + ": " + value + "\r\n";
        }
    }
    return parsed;
}

}  // namespace tellar
