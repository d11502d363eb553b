// The administrator accounts of the engine, kept in "AdminServerUsers.ini"
// (section "Admin Server": "Users" lists the names, "root" first; every
// account has its keys name + "-SuperUser", "-PasswordHash", "-FTPUserLimit",
// "-Paths", "-FTPServers", "-HTTPDomains", "-FTPUsers").
//
// "root" always exists, is always super, cannot be removed and comes last in
// memory. The file is read when the store is made and written after every
// change (SaveIfChanged; the mutating calls here run it themselves, and the
// request frame runs it after every command), atomically with mode 0600; the
// keys of a removed account are erased. Account names compare without regard
// to ASCII letter case; passwords exactly.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/admin/AdminUser.h"

namespace tellar {

class AdminPermissions {
public:
    // Reads the file (missing or empty: only root with the empty password).
    explicit AdminPermissions(std::string filePath);
    // Writes what has not been written yet.
    ~AdminPermissions();
    AdminPermissions(const AdminPermissions&) = delete;
    AdminPermissions& operator=(const AdminPermissions&) = delete;

    const std::string& FilePath() const { return filePath_; }

    // Null when absent. The account stays valid while the caller holds it.
    std::shared_ptr<AdminUser> FindUser(const std::string& name) const;
    bool CheckPassword(const std::string& name, const std::string& password) const;
    bool IsSuperUser(const std::string& name, const std::string& password) const;

    // False when the name is taken or the password is empty; the new account
    // is delegated, with FTPUserLimit 0 and empty lists.
    bool AddUser(const std::string& name, const std::string& password);
    // False for root and unknown names.
    bool RemoveUser(const std::string& name);
    // False when absent, or when the new name belongs to another account or
    // would rename root to another name or another account to root.
    bool SetNameAndPassword(const std::string& name, const std::string& newName, const std::string& newPassword);
    // The password becomes the name as given; false when absent.
    bool ResetPassword(const std::string& name);
    std::vector<std::string> GetUserNames() const;

    std::vector<std::string> GetPaths(const std::string& name) const;
    void SetPaths(const std::string& name, const std::vector<std::string>& paths);
    bool IsPathAllowed(const std::string& name, std::string& path) const;
    bool HasFtpServer(const std::string& name, const std::string& server) const;
    bool HasHttpServer(const std::string& name, const std::string& server) const;
    bool HasHttpDomain(const std::string& name, const std::string& server, const std::string& domain) const;
    bool AddFtpUserOwnership(const std::string& account, const std::string& server, const std::string& adminName);

    void SetAdminSettings(const std::string& name, const std::vector<std::string>& ftpServers,
                          const std::vector<std::string>& httpDomains, bool super, int32_t ftpUserLimit);
    struct AdminSettings {
        std::vector<std::string> ftpServers;     // assigned server names
        bool super = false;
        std::vector<std::string> httpDomains;    // assigned "server*domain"
        std::vector<std::string> allHttpDomains;
        int32_t ftpUserLimit = 0;
        std::vector<std::string> allFtpServers;
    };
    // Nothing for an unknown name; the two "all" lists are the caller's.
    std::optional<AdminSettings> GetAdminSettings(const std::string& name, std::vector<std::string> allHttpDomains,
                                                  std::vector<std::string> allFtpServers) const;
    void DecrementFtpUserCountAll(const std::string& server);

    // Writes the file when something changed since it was last written.
    // False when writing failed (the change stays pending).
    bool SaveIfChanged();

private:
    void LoadFromFile();
    bool SaveToFile();
    std::shared_ptr<AdminUser> AddLocked(const std::string& name, const std::string& password);

    const std::string filePath_;
    mutable std::mutex listLock_;
    std::vector<std::shared_ptr<AdminUser>> users_;
    std::shared_ptr<std::atomic<bool>> changed_ = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace tellar
