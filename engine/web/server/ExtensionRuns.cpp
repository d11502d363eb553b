// The extension-module side of a web connection's script runs: the module
// runs in the listener's extension host, on a thread of the host's own, and
// sends its answer itself, with the status line it asks the connection for;
// the request ends on this connection's loop when the module has returned.
#include "engine/web/server/DXISAPI.h"
#include "engine/web/server/HttpServerClientClass.h"
#include "engine/web/server/HttpServerThread.h"

namespace tellar {

std::string httpServerClientClass::BuildIsapiHeader(int status) {
    Req().RequestConnection = "Close";
    KeepAlive = false;
    WebReq().LogStatus = std::to_string(status);
    return Req().Version + " " + std::to_string(status) + "\r\nConnection: Close\r\nServer: " + kServerName + "\r\n";
}

void httpServerClientClass::RunExtension(std::string body, std::function<void(int)> done) {
    const std::string module = ScriptKind == 4 ? Req().Document : WebReq().IsapiDllPath;
    TDXISAPI* host = host_.ExtensionHost();
    if (!host) {
        LogScriptEvent("no extension-module host for " + module);
        done(rsFailed);
        return;
    }
    const std::string urlPath = WebReq().Mapping.UrlPath.empty() ? Req().Path : WebReq().Mapping.UrlPath;
    const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(body.size(), UINT32_MAX));
    MarkActivity();
    moduleRunning_ = true;
    // The module answers on a thread of the host; this loop serves its other
    // connections meanwhile.
    auto finished = [this, done](bool ok, const std::string& result) { FinishExtension(ok, result, done); };
    if (!host->Run(*this, module, Method, Req().Params, urlPath, Req().Document, Req().RequestContentType,
                   std::move(body), length, std::move(finished))) {
        moduleRunning_ = false;
        LogScriptEvent("the extension-module host of " + module + " has stopped");
        done(rsFailed);
    }
}

void httpServerClientClass::FinishExtension(bool ok, const std::string& result, const std::function<void(int)>& done) {
    moduleRunning_ = false;
    MarkActivity();
    if (!ok && SentBytes == 0) {
        LogScriptEvent(result);
        done(rsFailed);
        return;
    }
    // Part of an answer went out before the module failed: no error page
    // follows it, the connection just closes.
    if (!ok) LogScriptEvent(result);
    // Only a module that asked to keep the connection and gave no
    // description keeps it (and only while the client wants it too).
    if (!ok || result.rfind(" ok: K_A", 0) != 0) KeepAlive = false;
    FinishRequest();
    if (!Closed() && Socket().Connected()) EndRequest(true);
    done(rsAnswered);
}

}  // namespace tellar
