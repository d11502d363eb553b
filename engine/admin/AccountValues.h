// The per-account numbers that the FTP and web account words share: how a
// request's limit, quota and ratio texts are checked, and how an account's
// values fill a reply. A text that does not convert, or does not fit, is
// refused with "Invalid input!" before anything changes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/PLData.h"
#include "common/PLTypeList.h"
#include "platform/Numbers.h"

namespace tellar {

inline constexpr int64_t kMebibyte = 1048576;

// A whole decimal number from 0 to the limit.
int64_t CheckedNumber(const std::string& text, int64_t limit);
// Whole mebibytes (blanks around the digits allowed) as bytes.
int64_t CheckedQuota(const std::string& text);
// The used quota of a request: as CheckedQuota, but an empty text (the
// administration program shows the usage rounded down to whole mebibytes and
// sends it only when the administrator typed a new one) keeps what is stored.
std::optional<int64_t> CheckedUsageQuota(const std::string& text);
// An upload/download ratio: a finite number that is not negative.
double CheckedRatio(const std::string& text);

// The connection limits, idle time-out, ratio and quotas (in bytes) of the
// account, as either store reads them.
template <class Store>
void FillAccountValues(PLData& reply, Store& store, const std::string& name) {
    reply.SetNumber(PLTypeList::maxAccountConnections, store.GetMaxAccountConnections(name));
    reply.SetNumber(PLTypeList::maxIPConnections, store.GetMaxIPConnections(name));
    reply.SetNumber(PLTypeList::idleTimout, store.GetIdleTimeout(name));
    reply.SetValue(PLTypeList::userRation, FormatDouble(store.GetUDRatio(name)));
    reply.SetValue(PLTypeList::usageQuota, std::to_string(store.GetUsageQuota(name)));
    reply.SetValue(PLTypeList::maximumQuota, std::to_string(store.GetMaximumQuota(name)));
}

}  // namespace tellar
