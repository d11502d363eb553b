// One administrator account: a super administrator may do everything; a
// delegated one only what its lists grant.
//
//   Paths        folders under which it may browse the engine machine
//   FTPServers   "server*count": assigned FTP servers; count starts at 1 and
//                goes up by one per FTP user it creates there
//   HTTPDomains  "server*domain": assigned web domains
//   FTPUsers     "server*account" (lower case): FTP users or groups it owns
//   FTPUserLimit how many FTP users it may create per assigned server
//
// Entries of the starred lists split at the first "*"; an entry without "*"
// has the whole entry as both parts. Every operation holds the account's own
// lock; every change is reported through the store's change callback so the
// store can write its file.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tellar {

class IniFile;

class AdminUser {
public:
    static constexpr const char* Root = "root";

    AdminUser(std::string name, std::string password, std::function<void()> changed);
    AdminUser(const AdminUser&) = delete;
    AdminUser& operator=(const AdminUser&) = delete;

    // Reads the account's keys of section "Admin Server". A password kept in
    // the old scrambled form is read once and taken over as a digest; the
    // answer is then true (the file should be written again).
    bool Load(const IniFile& ini);
    // Writes the account's keys (the old password key is erased).
    void Save(IniFile& ini) const;
    // The key suffixes of an account (name + suffix).
    static const std::vector<std::string>& KeySuffixes();

    std::string GetName() const;
    void SetNameAndPassword(const std::string& name, const std::string& password);
    void SetPassword(const std::string& password);
    // Exact comparison (letter case counts), in constant time.
    bool CheckPassword(const std::string& password) const;
    // The same without running the digest: Right for the empty password of
    // an account without one and for the password verified last, Wrong for
    // any other password of an account without one; otherwise NeedsDigest,
    // with the stored digest in storedHash for VerifyAdminPassword.
    enum class QuickCheck { Right, Wrong, NeedsDigest };
    QuickCheck CheckPasswordQuickly(const std::string& password, std::string& storedHash) const;
    // After VerifyAdminPassword(storedHash, password) held (off the lock):
    // remembers the password as verified, unless the account's password
    // changed meanwhile (then false).
    bool RememberVerifiedPassword(const std::string& storedHash, const std::string& password) const;
    bool HasEmptyPassword() const;

    bool IsSuper() const;
    void SetSuper(bool super);
    int32_t GetFtpUserLimit() const;
    void SetFtpUserLimit(int32_t limit);
    std::vector<std::string> GetPaths() const;
    void SetPaths(const std::vector<std::string>& paths);
    std::vector<std::string> GetHttpDomains() const;
    void SetHttpDomains(const std::vector<std::string>& domains);
    std::vector<std::string> GetFtpServers() const;  // the starred entries
    std::vector<std::string> GetFtpServerNames() const;
    std::vector<std::string> GetFtpUsers() const;    // the starred entries

    // A super administrator may browse everything (the path is left as it
    // is). Otherwise the path is replaced by its canonical form with a
    // trailing "/" (when it exists) and allowed when it is one of the Paths
    // folders (canonical too) or lies inside one, by whole path components.
    bool IsPathAllowed(std::string& path) const;
    bool HasFtpServer(const std::string& server) const;
    bool HasHttpServer(const std::string& server) const;
    bool HasHttpDomain(const std::string& server, const std::string& domain) const;
    // "All Others" is owned by everybody; otherwise only what FTPUsers records.
    bool OwnsFtpUser(const std::string& account, const std::string& server) const;

    // A super administrator gets 1; otherwise FTPUserLimit - count + 1.
    int32_t GetRemainingFtpUsers(const std::string& server) const;
    // The new count; 0 and no change without an entry for the server.
    int32_t IncrementFtpUserCount(const std::string& server);
    int32_t DecrementFtpUserCount(const std::string& server);
    // Exactly the servers named (plain names or starred entries); counts of
    // servers already held are kept, new ones start at 1.
    void SetFtpServers(const std::vector<std::string>& servers);
    // The server's count becomes 0 and its FTPUsers entries go.
    void ResetFtpServer(const std::string& server);
    bool AddFtpUser(const std::string& account, const std::string& server);
    // Drops the FTPUsers entries naming the account on the server; true when
    // there was one.
    bool RemoveFtpUser(const std::string& account, const std::string& server);
    // The server's count becomes count; nothing without an entry.
    void SetFtpUserCount(const std::string& server, int32_t count);
    std::vector<std::string> GetFtpUsersOfServer(const std::string& server) const;

private:
    bool OwnsLocked(const std::string& account, const std::string& server) const;
    int32_t AddToCountLocked(const std::string& server, int32_t delta);
    void SetPasswordLocked(const std::string& password);
    void Changed() const;

    mutable std::mutex lock_;
    std::function<void()> changed_;
    std::string name_;
    std::string passwordHash_;
    mutable std::string memo_;  // proof of the last verified password
    bool super_ = false;
    int32_t ftpUserLimit_ = 0;
    std::vector<std::string> paths_;
    std::vector<std::string> ftpServers_;
    std::vector<std::string> httpDomains_;
    std::vector<std::string> ftpUsers_;
};

// The two parts of a starred entry.
void SplitStarEntry(const std::string& entry, std::string& first, std::string& second);

}  // namespace tellar
