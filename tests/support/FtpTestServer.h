// A real FTP server of the engine for protocol tests: the server object with
// its thread, its protocol component and its sessions, one account with every
// right on one folder, listening on 127.0.0.1. The replies are those users
// get from the running engine.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/SettingsFiles.h"
#include "engine/ftp/accounts/FtpPermissions.h"
#include "engine/ftp/server/FtpServer.h"
#include "engine/ftp/server/FtpServerThread.h"
#include "platform/ProgramFolder.h"

namespace tellar {

struct FtpTestServerOptions {
    std::string user = "bob";
    std::string password = "pw";
    std::string root;  // the account's home folder, with every right
    uint16_t port = 0;  // 0: the system chooses
    uint32_t maxClients = 0;  // 0: the server's default
    int pasvStart = 0;  // a passive range when pasvSize > 0
    int pasvSize = 0;
    std::string certFile;  // TLS when set
    std::string keyFile;
    bool antiHammering = false;
    bool fxpAllowed = false;
    std::string banner;  // the greeting after "220 ", when set
};

class FtpTestServer {
public:
    // The program folder (settings, accounts, logs) becomes programFolder.
    FtpTestServer(const std::string& programFolder, const FtpTestServerOptions& options) {
        SetProgramFolder(programFolder);
        server_ = std::make_unique<ftpServer>("Default", nullptr);
        server_->LoadSettings();
        std::string root = options.root;
        if (root.empty() || root.back() != '/') root += '/';
        ftpPermissions& accounts = *server_->Accounts;
        accounts.AddUser(options.user, options.password, ftpPermissions::kAllOthers);
        for (FtpFlag flag : {FtpFlag::Get, FtpFlag::Put, FtpFlag::List, FtpFlag::CWD, FtpFlag::MkDir, FtpFlag::Dele,
                             FtpFlag::Rmd, FtpFlag::Inherit})
            accounts.Grant(options.user, root, flag);
        accounts.SetHomeFolder(options.user, root);
        ftpServerParameters& p = server_->Parameters;
        p.ListenAddress = "127.0.0.1";
        p.Port = options.port;
        if (options.maxClients > 0) p.MaximumConnections = options.maxClients;
        if (options.pasvSize > 0) {
            p.ManualPASVPortsEnabled = true;
            p.PASVPortsRangeBegin = options.pasvStart;
            p.PASVPortsRangeEnd = options.pasvStart + options.pasvSize - 1;
            p.PASVIP = "127.0.0.1";
        }
        p.AntiHammeringEnabled = options.antiHammering;
        p.FXPDisabled = !options.fxpAllowed;
        if (!options.banner.empty()) p.Banner = options.banner;
        if (!options.certFile.empty()) {
            server_->SSLEnabled = true;
            server_->Encryption.CertFile = options.certFile;
            server_->Encryption.PrivateKey = options.keyFile;
        }
    }
    ~FtpTestServer() {
        server_.reset();
        FreeIniCache();
    }
    FtpTestServer(const FtpTestServer&) = delete;
    FtpTestServer& operator=(const FtpTestServer&) = delete;

    // True when it listens.
    bool Start() {
        server_->Start();
        return server_->IsRunning();
    }
    uint16_t Port() const { return server_->Runtime ? server_->Runtime->ListeningPort() : 0; }
    // Sessions of the running server, counted on its own thread.
    int ClientCount() const { return server_->Runtime ? server_->Runtime->OpenSessionCount() : 0; }
    ftpServer& Server() { return *server_; }

private:
    std::unique_ptr<ftpServer> server_;
};

}  // namespace tellar
