// What a listener gives the scripts its connections run: the CGI runner
// attached to the server's script settings, and the server variables.
#include "common/TextHelpers.h"
#include "engine/web/server/CgiRunner.h"
#include "engine/web/server/DXISAPI.h"
#include "engine/web/server/HttpServerClientClass.h"
#include "engine/web/server/HttpServerPermissions.h"
#include "engine/web/server/HttpServerThread.h"
#include "engine/web/server/WebPathMapper.h"

namespace tellar {

httpServerPermissions* httpServerThread::ScriptSettings() { return &config_; }

TICSCGI* httpServerThread::CGIRunner() { return cgi_.get(); }

bool httpServerThread::WouldRunAsScript(const std::string& physicalPath) {
    std::string interpreter, module;
    if (config_.ScriptKindOf(physicalPath, interpreter, module) != 0) return true;
    // Any file in a folder of programs or modules, whatever its extension:
    // the folder's rows may change after the file is there.
    return config_.TouchesScriptFolder(CanonicalWebPath(physicalPath), true);
}

bool httpServerThread::TouchesScriptFolder(const std::string& physicalPath, bool inside) {
    return config_.TouchesScriptFolder(CanonicalWebPath(physicalPath), inside);
}

void httpServerThread::CreateScriptHosts() {
    cgi_ = std::make_unique<TICSCGI>();
    cgi_->KillIfTimeout = true;
    cgi_->SetServerSoftware(httpServerClientClass::kServerName);
    cgi_->UnknownServerVariable = [this](TWebConnection& connection, const std::string& variable,
                                         std::string& answer) { GetServerVariable(connection, variable, answer); };
    config_.AttachCGIHost(cgi_.get());
    CreateExtensionHost();
    config_.LoadCGIISAPISettings();
}

void httpServerThread::ReleaseScriptHosts() {
    if (!cgi_) return;
    config_.ReleaseISAPIDLLs();
    config_.SaveCGIISAPISettings();
    config_.DetachCGIHost(cgi_.get());
    cgi_.reset();
    ReleaseExtensionHost();
}

void httpServerThread::GetServerVariable(TWebConnection& connection, const std::string& variable,
                                         std::string& results) {
    if (terminating_.load()) return;
    results = connection.ServerVariable(variable);
}

}  // namespace tellar
