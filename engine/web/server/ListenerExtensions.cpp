// The extension host of a listener: made when the listener starts, with the
// listener's server variables, its connections' status lines and URL
// mapping, attached to the server's script settings (which register the
// configured modules in it), and freed after the listener's workers ended.
#include "engine/web/server/DXISAPI.h"
#include "engine/web/server/HttpServerClientClass.h"
#include "engine/web/server/HttpServerPermissions.h"
#include "engine/web/server/HttpServerThread.h"

namespace tellar {

namespace {

// What the script settings reach of the host.
class listenerModuleHost : public extensionModuleHost {
public:
    explicit listenerModuleHost(TDXISAPI& host) : host_(host) {}
    void RegisterDLL(const std::string& path) override { host_.RegisterDLL(path); }
    void UnRegisterDLL(const std::string& path) override { host_.UnRegisterDLL(path); }
    void SetReadSocketTimeout(uint32_t milliseconds) override {
        host_.SetReadSocketTimeout(static_cast<int>(std::min<uint32_t>(milliseconds, INT32_MAX)));
    }

private:
    TDXISAPI& host_;
};

}  // namespace

TDXISAPI* httpServerThread::ExtensionHost() { return isapi_.get(); }

void httpServerThread::CreateExtensionHost() {
    isapi_ = std::make_unique<TDXISAPI>();
    isapi_->SetGetVariable([this](TWebConnection& connection, const std::string& variable, std::string& results) {
        GetServerVariable(connection, variable, results);
    });
    isapi_->SetNeedHeader([](TWebConnection& connection, int status, std::string& header) {
        connection.ExtensionHeader(status, header);
    });
    isapi_->SetMapUrlToPath([](TWebConnection& connection, const std::string& url, std::string& path) {
        return connection.MapUrlToPath(url, path);
    });
    isapi_->SetReadSocketTimeout(config_.GetISAPITimeout() * 1000);
    isapiLink_ = std::make_unique<listenerModuleHost>(*isapi_);
    config_.AttachISAPIHost(isapiLink_.get());
}

void httpServerThread::ReleaseExtensionHost() {
    if (!isapi_) return;
    config_.DetachISAPIHost(isapiLink_.get());
    isapiLink_.reset();
    isapi_.reset();
}

}  // namespace tellar
