// The script handling of a web connection: which documents are scripts,
// running them through the listener's CGI runner, and answering with their
// output, a redirect, or the failure page.
#include <cctype>
#include <cstdlib>

#include "common/LogHelpers.h"
#include "engine/shared/Throttle.h"
#include "common/TextHelpers.h"
#include "engine/web/http/HttpHelpers.h"
#include "engine/web/server/CgiRunner.h"
#include "engine/web/server/HttpServerClientClass.h"
#include "engine/web/server/HttpServerThread.h"
#include "engine/web/server/HttpServerPermissions.h"
#include "engine/web/site/HttpDomainPermissions.h"
#include "platform/ChildProcess.h"
#include "platform/DateTime.h"
#include "platform/FileSystem.h"
#include "platform/Streams.h"
#include "platform/SystemLog.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

// A status a script asked for: three digits from 100 to 599, then a reason.
bool ValidStatus(const std::string& status) {
    if (status.size() < 3) return false;
    for (int i = 0; i < 3; ++i)
        if (!std::isdigit(static_cast<unsigned char>(status[static_cast<size_t>(i)]))) return false;
    const int code = std::stoi(status.substr(0, 3));
    return code >= 100 && code <= 599 && (status.size() == 3 || status[3] == ' ');
}

std::string Page502() {
    std::string page =
        std::string("<HTML><HEAD>") + kHtmlCharsetMeta +
            "<TITLE>502 Bad Gateway</TITLE></HEAD><BODY><FONT FACE=\"Verdana\"><H1>502 Bad Gateway</H1>The "
        "script of the requested URL did not give a valid answer. Administrators of this server should check for "
        "CGI/ISAPI configuration.<BR><HR><I><B>Morvane Tellar HTTP Server</B></I></FONT></BODY></HTML>\r\n";
    if (page.size() <= 1024) page.insert(0, 1025 - page.size(), ' ');
    return page;
}

}  // namespace

void httpServerClientClass::ResetScriptState() {
    ScriptKind = 0;
    WebReq().CgiInterpreterPath.clear();
    WebReq().IsapiDllPath.clear();
    WebReq().ScriptName.clear();
    WebReq().ScriptPathInfo.clear();
    WebReq().ExtraResponseHeader.clear();
    WebReq().scriptStatus.clear();
    WebReq().scriptOutput.clear();
    scriptGaveType_ = false;
    scriptFailure_ = 500;
}

bool httpServerClientClass::DetectScriptKind() {
    ScriptKind = 0;
    httpServerPermissions* settings = host_.ScriptSettings();
    if (!settings) return false;
    ScriptKind = settings->ScriptKindOf(Req().Document, WebReq().CgiInterpreterPath, WebReq().IsapiDllPath);
    return ScriptKind != 0;
}

bool httpServerClientClass::FindScriptWithPathInfo() {
    if (Req().Document.empty() || WebReq().Mapping.Status != 0) return false;
    std::string candidate = WithoutTrailingSlash(Req().Document);
    size_t cut = 0;  // components taken off the end
    // "script/": the script itself, its path info "/".
    bool whole = Req().Document.back() == '/';
    for (;;) {
        if (!whole) {
            const size_t slash = candidate.rfind('/');
            if (slash == std::string::npos || slash == 0) return false;
            candidate.resize(slash);
            ++cut;
        }
        whole = false;
        if (IsRegularFile(candidate)) break;
        if (PathExists(candidate)) return false;  // a folder: nothing above it is a script file
    }
    const std::string saved = Req().Document;
    const std::string canonical = CanonicalPath(candidate);
    Req().Document = canonical.empty() ? candidate : canonical;
    if (!DetectScriptKind()) {
        Req().Document = saved;
        ResetScriptState();
        return false;
    }
    // The URL path splits where the file's name ends.
    const std::string decoded = UrlDecode(Req().Path);
    const std::string trimmed = WithoutTrailingSlash(decoded);
    size_t at = trimmed.size();
    for (size_t i = 0; i < cut && at != std::string::npos && at > 0; ++i) at = trimmed.rfind('/', at - 1);
    if (at == std::string::npos || at == 0) {
        Req().Document = saved;
        ResetScriptState();
        return false;
    }
    WebReq().ScriptName = decoded.substr(0, at);
    WebReq().ScriptPathInfo = decoded.substr(at);
    return true;
}

void httpServerClientClass::LogScriptEvent(const std::string& text) {
    SystemLog(LogLevel::Warning, "HTTP script", Method + " " + Req().Path + ": " + text);
    if (domain_ && domain_->GetHTTPLogMode() == 1)
        domain_->WriteLogLine(
            "! Script " + Req().Path + ": " + text + " (" + FormatDateTime("yyyy-mm-dd hh:nn:ss", NowLocal()) + ")",
            DomainName);
}

void httpServerClientClass::RunScript(std::function<void(int)> done) {
    Req().DocStream.reset();
    WebReq().scriptOutput.clear();
    SentBytes = 0;
    WebReq().ExtraResponseHeader.clear();
    WebReq().scriptStatus.clear();
    scriptGaveType_ = false;
    scriptFailure_ = 500;
    std::string body = std::move(WebReq().ScriptBody);
    WebReq().ScriptBody.clear();
    if (ScriptKind == 4 || ScriptKind == 5) {
        RunExtension(std::move(body), done);
        return;
    }
    if (ScriptKind != 2 && ScriptKind != 3) {
        done(rsAnswered);
        return;
    }
    TICSCGI* cgi = host_.CGIRunner();
    if (!cgi) {
        LogScriptEvent("no CGI runner on this listener");
        done(rsFailed);
        return;
    }
    const std::string program = ScriptKind == 2 ? Req().Document : WebReq().CgiInterpreterPath;
    const std::string script = ScriptKind == 2 ? std::string() : Req().Document;
    const scriptRequestFacts facts = ScriptFactsOf(*this);
    std::weak_ptr<int> life = Alive();
    MarkActivity();
    // While the program runs the connection reads nothing: its next request
    // waits, and a client that has ended its sending is not closed before
    // the answer.
    const bool resumeReading = !Socket().ReadingPaused();
    Socket().PauseReading();
    auto run = cgi->ExecuteScript(
        program, FolderOfPath(Req().Document), script, *this, facts, std::move(body),
        [this, life, program, resumeReading, done = std::move(done)](cgiOutcome& outcome) {
            if (life.expired()) return;
            MarkActivity();
            if (resumeReading) Socket().ResumeReading();
            if (outcome.kind != cgiOutcome::Output) {
                scriptFailure_ = outcome.kind == cgiOutcome::NotStarted ? 500 : 502;
                LogScriptEvent(program + ": " + outcome.detail);
                done(rsFailed);
                return;
            }
            if (!outcome.detail.empty()) LogScriptEvent(program + ": " + outcome.detail);
            scriptOutput parsed = ParseScriptOutput(outcome.output);
            // The answer's header comes from the program: output without a
            // header block (no empty line, or not one header line before it)
            // is no answer.
            if (!parsed.hasHeader || (parsed.status.empty() && parsed.location.empty() &&
                                      parsed.contentType.empty() && parsed.headerLines.empty())) {
                LogScriptEvent(program + ": the output begins with no header block (header lines and an empty line)");
                scriptFailure_ = 502;
                done(rsFailed);
                return;
            }
            if (!parsed.status.empty() && !ValidStatus(parsed.status)) {
                LogScriptEvent(program + ": the status \"" + parsed.status + "\" is not valid");
                scriptFailure_ = 502;
                done(rsFailed);
                return;
            }
            WebReq().scriptStatus = parsed.status;
            WebReq().ExtraResponseHeader = parsed.headerLines;
            if (!parsed.location.empty())
                WebReq().ExtraResponseHeader = "Location: " + parsed.location + "\r\n" + WebReq().ExtraResponseHeader;
            if (!parsed.contentType.empty()) {
                WebReq().ExtraResponseHeader += "Content-Type: " + parsed.contentType + "\r\n";
                scriptGaveType_ = true;
            }
            WebReq().scriptOutput = std::move(parsed.body);
            done(parsed.status.empty() && parsed.location.empty() ? rsOutput : rsRedirectOrStatus);
        });
    // A run that could not start has answered already.
    if (run && life.lock()) scriptRun_ = std::move(run);
}

void httpServerClientClass::SendScriptAnswer(bool head) {
    answerStarted_ = true;
    if (head) {
        // A HEAD runs no script, so it cannot tell the output's length.
        WebReq().LogStatus = "200";
        SendHeader(Req().Version + " 200 OK\r\nContent-Type: " + GetMimeType(Req().Document) + "\r\n" +
                   ConnectionLine() + DateLine() + "\r\n");
        Req().DocStream = std::make_unique<MemoryStream>();
        TWebConnection::SendStream();
        return;
    }
    std::weak_ptr<int> life = Alive();
    RunScript([this, life](int result) {
        if (life.expired() || Closed()) return;
        scriptRun_.reset();
        if (result == rsFailed) {
            AnswerScriptFailure();
            return;
        }
        if (result == rsAnswered) return;
        SendScriptOutput(result);
    });
}

bool httpServerClientClass::RunErrorPageScript(const std::string& file, int status, const std::string& statusLine,
                                               const std::string& extraHeaders) {
    const std::string requested = Req().Document;
    Req().Document = file;
    if (!DetectScriptKind()) {
        Req().Document = requested;
        ScriptKind = 0;
        return false;
    }
    WebReq().ScriptBody.clear();  // the request's body was not for this page
    std::weak_ptr<int> life = Alive();
    RunScript([this, life, status, statusLine, extraHeaders](int result) {
        if (life.expired() || Closed()) return;
        scriptRun_.reset();
        if (result == rsFailed) {
            ScriptKind = 0;
            Answer500();
            return;
        }
        if (result == rsAnswered) return;
        // The error keeps its status; the script gives the lines and the body.
        WebReq().LogStatus = std::to_string(status);
        const uint64_t size = WebReq().scriptOutput.size();
        Req().DocStream = std::make_unique<MemoryStream>(std::move(WebReq().scriptOutput));
        WebReq().scriptOutput.clear();
        std::string header = Req().Version + " " + statusLine + "\r\n" + extraHeaders + WebReq().ExtraResponseHeader;
        if (!scriptGaveType_) header += "Content-Type: text/html\r\n";
        header += "Content-Length: " + std::to_string(size) + "\r\n" + ConnectionLine() + DateLine() + "\r\n";
        SendHeader(header);
        TWebConnection::SendStream();
    });
    return true;
}

void httpServerClientClass::SendScriptOutput(int result) {
    std::string status = WebReq().scriptStatus;
    // Without a status of its own, a script's Location is a redirect.
    if (status.empty()) status = result == rsRedirectOrStatus ? "302 Redirecting.." : "200 OK";
    if (status.size() == 3) status += " Script Answer";
    WebReq().LogStatus = status.substr(0, 3);
    const int64_t size = static_cast<int64_t>(WebReq().scriptOutput.size());
    // Plain output is compressed by the document's entry in the domain's
    // table, like a file; redirects and status answers never are.
    const int level = std::atoi(GetCompressionLevel(Req().Document).c_str());
    const int64_t maxSize = domain_ ? domain_->Parameters().GetCompressionMaxSize() : 0;
    const bool negotiated = result == rsOutput && level > 0 && size > 0 && size <= maxSize;
    const bool gzip = negotiated && GzipLevel != -1 && CompressStreamRange(WebReq().scriptOutput, 0, size) > 0;
    GzipLevel = gzip ? level : 0;
    const int64_t length = gzip ? static_cast<int64_t>(WebReq().CompressedData.size()) : size;
    std::string header = Req().Version + " " + status + "\r\n" + WebReq().ExtraResponseHeader;
    if (!scriptGaveType_ && size > 0) header += "Content-Type: " + GetMimeType(Req().Document) + "\r\n";
    header += EncodingLines(negotiated, gzip);
    header += "Content-Length: " + std::to_string(length) + "\r\n" + ConnectionLine() + DateLine() + "\r\n";
    SendHeader(header);
    Req().DocStream.reset();
    if (DownloadLimit > 0 && !Throttle) Throttle = std::make_unique<TSMThrottle>();
    if (Throttle) Throttle->Clear();
    BytesToSend = static_cast<uint64_t>(length);
    // Paced by the account's download limit, like a file.
    Reply().SetPacing(DownloadLimit, Throttle.get());
    Reply().SendMemoryBody(gzip ? std::move(WebReq().CompressedData) : std::move(WebReq().scriptOutput));
    WebReq().CompressedData.clear();
    WebReq().scriptOutput.clear();
}

void httpServerClientClass::AnswerScriptFailure() {
    // The failure page is the engine's own answer, with nothing of the script in it.
    ScriptKind = 0;
    WebReq().ExtraResponseHeader.clear();
    Req().DocStream.reset();
    WebReq().scriptOutput.clear();
    if (scriptFailure_ == 502 && Socket().Connected()) {
        ErrorAnswer(502, "502 Bad Gateway", "", Page502(), "", true);
        return;
    }
    Answer500();
}

// ---------------------------------------------------------------- what the script hosts ask

std::string httpServerClientClass::ServerVariable(const std::string& name) {
    return ServerVariableValue(ScriptFactsOf(*this), name);
}

void httpServerClientClass::ExtensionHeader(int status, std::string& header) { header = BuildIsapiHeader(status); }

bool httpServerClientClass::MapUrlToPath(const std::string& url, std::string& path) {
    const webPathMapping mapping = MapSitePath(url);
    if (mapping.Status != 0) return false;
    path = mapping.Physical;
    return true;
}

}  // namespace tellar
