// The extension-module side of a web connection's script runs: the module
// runs in the listener's extension host on this connection's worker and
// sends its answer itself, with the status line it asks the connection for.
#include "engine/web/server/DXISAPI.h"
#include "engine/web/server/HttpServerClientClass.h"

namespace tellar {

std::string httpServerClientClass::BuildIsapiHeader(int status) {
    RequestConnection = "Close";
    KeepAlive = false;
    LogStatus = std::to_string(status);
    return Version + " " + std::to_string(status) + "\r\nConnection: Close\r\nServer: " + kServerName + "\r\n";
}

void httpServerClientClass::RunExtension(std::string body, const std::function<void(int)>& done) {
    const std::string module = ScriptKind == 4 ? Document : IsapiDllPath;
    TDXISAPI* host = host_.ExtensionHost();
    if (!host) {
        LogScriptEvent("no extension-module host for " + module);
        done(rsFailed);
        return;
    }
    const std::string urlPath = Mapping.UrlPath.empty() ? Path : Mapping.UrlPath;
    const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(body.size(), UINT32_MAX));
    std::string result;
    MarkActivity();
    const bool ok = host->Execute(*this, module, Method, Params, urlPath, Document, RequestContentType, body, length,
                                  result);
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
