#include "engine/shared/AddressCounts.h"

#include "common/SettingsValues.h"

namespace tellar {

namespace {

using Lock = std::lock_guard<std::mutex>;

int32_t CountOfLine(const std::string& line) { return ParseInt32Or(line.substr(line.find('*') + 1), 0); }

}  // namespace

long AddressConnectionCounts::IndexOf(const std::string& address) const {
    for (size_t i = 0; i < lines_.Count(); ++i) {
        const std::string& line = lines_[i];
        if (line.find('*') == address.size() && line.compare(0, address.size(), address) == 0)
            return static_cast<long>(i);
    }
    return -1;
}

int32_t AddressConnectionCounts::Get(const std::string& address) const {
    Lock hold(lock_);
    long i = IndexOf(address);
    return i < 0 ? 0 : CountOfLine(lines_[static_cast<size_t>(i)]);
}

void AddressConnectionCounts::Set(const std::string& address, int32_t count) {
    Lock hold(lock_);
    long i = IndexOf(address);
    if (count <= 0) {
        if (i >= 0) lines_.Delete(static_cast<size_t>(i));
        return;
    }
    std::string line = address + "*" + std::to_string(count);
    if (i >= 0)
        lines_[static_cast<size_t>(i)] = line;
    else
        lines_.Add(line);
}

int32_t AddressConnectionCounts::Change(const std::string& address, int32_t delta) {
    Lock hold(lock_);
    long i = IndexOf(address);
    int64_t count = delta;
    if (i >= 0) count += CountOfLine(lines_[static_cast<size_t>(i)]);
    if (count > INT32_MAX) count = INT32_MAX;
    if (count <= 0) {
        if (i >= 0) lines_.Delete(static_cast<size_t>(i));
        return 0;
    }
    std::string line = address + "*" + std::to_string(count);
    if (i >= 0)
        lines_[static_cast<size_t>(i)] = line;
    else
        lines_.Add(line);
    return static_cast<int32_t>(count);
}

StringList AddressConnectionCounts::Lines() const {
    Lock hold(lock_);
    return lines_;
}

}  // namespace tellar
