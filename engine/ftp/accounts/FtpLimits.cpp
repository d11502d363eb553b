// Connection limits, ratios, quotas and speed limits of the accounts of one
// store: each getter falls back from a user's zero to its group's value where
// the session rules need it (one level only).
#include <cmath>

#include "engine/ftp/accounts/FtpPermissions.h"

namespace tellar {

namespace {

// Reads a value from the account itself and takes the group's only when a user's own value is zero
// or false, which counts as not set. A user with 0 in a group with 5 gets 5, and a user with 3
// keeps 3. A group answers its own value even when it is zero, and an unknown name gives zero.
template <typename T, typename Get>
T WithFallBack(ftpPermissions& store, const std::string& name, Get get, bool fallBack = true) {
    auto account = store.FindAccount(name);
    if (!account) return T{};
    T own = get(*account);
    if (!fallBack || own != T{} || account->IsGroup()) return own;
    auto group = store.FindGroup(account->GetGroup());
    return group ? get(*group) : own;
}

}  // namespace

int32_t ftpPermissions::GetMaxAccountConnections(const std::string& name) {
    return WithFallBack<int32_t>(*this, name, [](ftpUserGroupPermissions& a) { return a.GetMaxAccountConnections(); });
}

void ftpPermissions::SetMaxAccountConnections(const std::string& name, int32_t value) {
    if (auto a = FindAccount(name)) a->SetMaxAccountConnections(value);
}

int32_t ftpPermissions::GetAccountConnectionCount(const std::string& name) {
    return WithFallBack<int32_t>(*this, name, [](ftpUserGroupPermissions& a) { return a.GetAccountConnectionCount(); });
}

void ftpPermissions::SetAccountConnectionCount(const std::string& name, int32_t value) {
    if (auto a = FindAccount(name)) a->SetAccountConnectionCount(value);
}

int32_t ftpPermissions::GetMaxIPConnections(const std::string& name) {
    return WithFallBack<int32_t>(*this, name, [](ftpUserGroupPermissions& a) { return a.GetMaxIPConnections(); });
}

void ftpPermissions::SetMaxIPConnections(const std::string& name, int32_t value) {
    if (auto a = FindAccount(name)) a->SetMaxIPConnections(value);
}

int32_t ftpPermissions::GetIPConnectionCount(const std::string& name, const std::string& address) {
    return WithFallBack<int32_t>(*this, name,
                                 [&](ftpUserGroupPermissions& a) { return a.GetIPConnectionCount(address); });
}

void ftpPermissions::SetIPConnectionCount(const std::string& name, const std::string& address, int32_t value) {
    if (auto a = FindAccount(name)) a->SetIPConnectionCount(address, value);
}

int32_t ftpPermissions::GetIdleTimeout(const std::string& name) {
    return WithFallBack<int32_t>(*this, name, [](ftpUserGroupPermissions& a) { return a.GetIdleTimeout(); });
}

void ftpPermissions::SetIdleTimeout(const std::string& name, int32_t seconds) {
    if (auto a = FindAccount(name)) a->SetIdleTimeout(seconds);
}

// Does the fallback by hand because a ratio is a double and rarely compares equal to zero.
// Anything strictly between -0.01 and 0.01 counts as not set: 0.005 yields the group's ratio,
// while 0.01 is kept as the user's own.
double ftpPermissions::GetUDRatio(const std::string& name) {
    auto account = FindAccount(name);
    if (!account) return 0.0;
    double own = account->GetUDRatio();
    bool nearZero = own > -0.01 && own < 0.01;
    if (!nearZero || account->IsGroup()) return own;
    auto group = FindGroup(account->GetGroup());
    return group ? group->GetUDRatio() : own;
}

void ftpPermissions::SetUDRatio(const std::string& name, double ratio) {
    // A NaN would fail both comparisons in GetUDRatio, count as a set ratio and keep the group's
    // value from ever applying.
    if (!std::isfinite(ratio)) return;
    if (auto a = FindAccount(name)) a->SetUDRatio(ratio);
}

int64_t ftpPermissions::GetMaximumQuota(const std::string& name) {
    return WithFallBack<int64_t>(*this, name, [](ftpUserGroupPermissions& a) { return a.GetMaximumQuota(); });
}

void ftpPermissions::SetMaximumQuota(const std::string& name, int64_t bytes) {
    if (auto a = FindAccount(name)) a->SetMaximumQuota(bytes);
}

// Asks through the fallback, so a user without a maximum of its own still has one when its group
// does.
bool ftpPermissions::HasMaximumQuota(const std::string& name) { return GetMaximumQuota(name) != 0; }

// Usage never falls back to the group. A maximum set on the group therefore applies to each
// member's own usage, not to their sum.
int64_t ftpPermissions::GetUsageQuota(const std::string& name) {
    auto a = FindAccount(name);
    return a ? a->GetUsage() : 0;
}

void ftpPermissions::SetUsageQuota(const std::string& name, int64_t bytes) {
    if (auto a = FindAccount(name)) a->SetUsage(bytes);
}

void ftpPermissions::AddUsage(const std::string& name, int64_t bytes) {
    if (auto a = FindAccount(name)) a->AddUsage(bytes);
}

bool ftpPermissions::ReserveUsage(const std::string& name, int64_t bytes) {
    // The maximum is resolved here because it may come from the group, while the usage it limits
    // belongs to the account itself.
    const int64_t maximum = GetMaximumQuota(name);
    auto a = FindAccount(name);
    if (!a) return false;
    return a->ReserveUsage(bytes, maximum);
}

// Answers 0 both when no maximum is set and when it is used up, so callers need HasMaximumQuota to
// tell the two apart. With a maximum of 1000, a usage of 400 leaves 600 and a usage of 1200 leaves
// 0. A difference that does not fit 64 bits also answers 0.
int64_t ftpPermissions::GetQuotaLeft(const std::string& name) {
    int64_t maximum = GetMaximumQuota(name);
    if (maximum == 0) return 0;
    int64_t left;
    if (__builtin_sub_overflow(maximum, GetUsageQuota(name), &left)) return 0;
    return left > 0 ? left : 0;
}

// With fallBack off the account's own value comes back even when it is zero, which lets a caller
// tell a user's own limit from its group's.
int64_t ftpPermissions::GetMaxDownloadRate(const std::string& name, bool fallBack) {
    return WithFallBack<int64_t>(*this, name, [](ftpUserGroupPermissions& a) { return a.GetMaxDownloadRate(); },
                                 fallBack);
}

int64_t ftpPermissions::GetMaxUploadRate(const std::string& name, bool fallBack) {
    return WithFallBack<int64_t>(*this, name, [](ftpUserGroupPermissions& a) { return a.GetMaxUploadRate(); },
                                 fallBack);
}

void ftpPermissions::SetMaxDownloadRate(const std::string& name, int64_t value) {
    if (auto a = FindAccount(name)) a->SetMaxDownloadRate(value);
}

void ftpPermissions::SetMaxUploadRate(const std::string& name, int64_t value) {
    if (auto a = FindAccount(name)) a->SetMaxUploadRate(value);
}

// False counts as not set, so a member may change its password when either the user or its group
// allows it.
bool ftpPermissions::GetChangePasswordEnabled(const std::string& name) {
    return WithFallBack<bool>(*this, name, [](ftpUserGroupPermissions& a) { return a.GetChangePasswordEnabled(); });
}

void ftpPermissions::SetChangePasswordEnabled(const std::string& name, bool enabled) {
    if (auto a = FindAccount(name)) a->SetChangePasswordEnabled(enabled);
}

// Checks the limits and counts the connection under one lock, since two logins checking at once
// could otherwise both take the last place. With an account maximum of 2 and a count of 1, the
// next login raises the count to 2 and the one after it is refused. A maximum of 0 means no limit,
// and that count is then not raised.
bool ftpPermissions::ReserveConnection(const std::string& name, const std::string& address) {
    std::lock_guard<std::mutex> hold(connectionLock_);
    bool counted = false;
    int32_t maxAccount = GetMaxAccountConnections(name);
    if (maxAccount != 0) {
        // Adding in 64 bits keeps the sum from overflowing when the stored count is already the
        // largest 32-bit value.
        int64_t next = static_cast<int64_t>(GetAccountConnectionCount(name)) + 1;
        if (next > maxAccount) return false;
        SetAccountConnectionCount(name, static_cast<int32_t>(next));
        counted = true;
    }
    int32_t maxIP = GetMaxIPConnections(name);
    if (maxIP == 0) return true;
    int64_t next = static_cast<int64_t>(GetIPConnectionCount(name, address)) + 1;
    if (next <= maxIP) {
        SetIPConnectionCount(name, address, static_cast<int32_t>(next));
        return true;
    }
    // The address limit refused the login, so the place already taken in the account count is
    // given back; otherwise each refusal would use one up.
    if (counted)
        if (auto a = FindAccount(name)) a->ChangeAccountConnectionCount(-1);
    return false;
}

void ftpPermissions::ReleaseConnection(const std::string& name, const std::string& address) {
    // The same lock as in ReserveConnection, so a release cannot fall between the reading and the
    // writing of a count there.
    std::lock_guard<std::mutex> hold(connectionLock_);
    auto a = FindAccount(name);
    if (!a) return;
    a->ChangeAccountConnectionCount(-1);
    a->ChangeIPConnectionCount(address, -1);
}

}  // namespace tellar
