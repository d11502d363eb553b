// One account of a virtual domain: a user, who logs in with a name and a
// password, or a group, whose values stand in for its users' zeros. It holds
// the limits, the quota, the speed limits and the traffic counters, and the
// live connection counts of the running requests.
//
// The account's section of the domain's accounts file is named by the
// account; its keys, in reading and writing order: "Group", "Password"
// (scrambled), "UD Ratio", "Max Account Connections", "Max IP Connections",
// "Idle Timeout", "Upload Bytes", "Download Bytes", "Usage Quota",
// "Maximum Quota", "Max Download Rate", "Max Upload Rate".
//
// Accounts are shared objects: a request that found one keeps it alive when
// the administration side removes it meanwhile. Every request reads the
// numbers of its account (often the one "Guest" of many requests at once)
// and counts its connections and bytes there: the numbers are atomic, read
// without a lock, and a count changes in one atomic step (a sum that would
// overflow stops at the limit). The texts (name, password, group) are copied
// under the account's lock, which also keeps the changes and reads of
// several numbers together (SetUDRatio, the values written to the file).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/shared/AddressCounts.h"

namespace tellar {

class httpDomainPermissions;

class httpUserGroupPermissions {
public:
    static constexpr int kUser = 0;
    static constexpr int kGroup = 1;

    // The owner gives the accounts file and the list of groups.
    explicit httpUserGroupPermissions(httpDomainPermissions& owner);
    httpUserGroupPermissions(const httpUserGroupPermissions&) = delete;
    httpUserGroupPermissions& operator=(const httpUserGroupPermissions&) = delete;

    // Sets the kind and the name, then reads the account's section.
    void Init(const std::string& name, int kind);
    // Reads the section; a missing key gives its default, a value that does
    // not convert keeps the value the account holds, and the keys after it
    // are still read.
    void Load();
    // Writes the section and the file.
    void Save();
    // Erases the section of the current name (and writes the file).
    void EraseSection();

    std::string GetName() const;
    // A rename writes the section under the new name and erases the old one
    // in one update of the file; a first name, or the same name in another
    // letter case, erases nothing. False, nothing changed, for a name that
    // cannot name a section.
    bool SetName(const std::string& name);
    std::string GetPassword() const;
    // False, nothing changed, for a password that cannot be stored.
    bool SetPassword(const std::string& password);
    int GetKind() const;
    void SetKind(int kind);
    bool IsGroup() const { return GetKind() != kUser; }
    // Empty for a group account.
    std::string GetGroup() const;
    // Only a user takes a group, and only one the domain has.
    bool SetGroup(const std::string& groupName);

    double GetUDRatio() const;
    // Also zeroes the upload and download counters.
    void SetUDRatio(double ratio);
    int32_t GetMaxAccountConnections() const;
    void SetMaxAccountConnections(int32_t value);
    int32_t GetAccountConnections() const;
    void IncAccountConnections();
    void DecAccountConnections();
    int32_t GetMaxIPConnections() const;
    void SetMaxIPConnections(int32_t value);
    int32_t GetIPConnections(const std::string& address) const;
    void IncIPConnections(const std::string& address);
    void DecIPConnections(const std::string& address);
    StringList GetIPConnectionLines() const;
    int32_t GetIdleTimeout() const;
    void SetIdleTimeout(int32_t seconds);
    int64_t GetUploadBytes() const;
    void SetUploadBytes(int64_t bytes);
    void AddUploadBytes(int64_t delta);
    int64_t GetDownloadBytes() const;
    void SetDownloadBytes(int64_t bytes);
    void AddDownloadBytes(int64_t delta);
    int64_t GetUsageQuota() const;
    void SetUsageQuota(int64_t bytes);
    // A sum below 0 makes the usage 0.
    void AddUsage(int64_t delta);
    // Adds bytes to the usage in one step with the check that the usage then
    // stays within maximum; false (nothing added) when it would not.
    bool ReserveUsage(int64_t maximum, int64_t bytes);
    int64_t GetMaximumQuota() const;
    void SetMaximumQuota(int64_t bytes);
    int64_t GetMaxDownloadRate() const;
    void SetMaxDownloadRate(int64_t value);
    int64_t GetMaxUploadRate() const;
    void SetMaxUploadRate(int64_t value);

private:
    struct Values;
    Values Snapshot() const;
    // Writes the twelve keys of the values into the section (no file write).
    static void WriteKeys(class IniFile& ini, const std::string& section, const Values& values);

    httpDomainPermissions& owner_;
    mutable std::mutex lock_;
    std::string name_;
    std::string password_;
    std::string group_;
    std::atomic<int> kind_{kUser};
    // The settings: read by every request, changed by the administration.
    std::atomic<double> udRatio_{0};
    std::atomic<int32_t> maxAccountConnections_{0};
    std::atomic<int32_t> maxIPConnections_{0};
    std::atomic<int32_t> idleTimeout_{0};
    std::atomic<int64_t> maximumQuota_{0};
    std::atomic<int64_t> maxDownloadRate_{0};
    std::atomic<int64_t> maxUploadRate_{0};
    // The counters, changed by every request: kept off the settings' cache
    // line, so their changes do not slow the reads of the settings.
    alignas(64) std::atomic<int32_t> accountConnections_{0};
    std::atomic<int64_t> uploadBytes_{0};
    std::atomic<int64_t> downloadBytes_{0};
    std::atomic<int64_t> usageQuota_{0};
    alignas(64) AddressConnectionCounts ipConnections_;
};

}  // namespace tellar
