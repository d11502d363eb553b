/*
 * Hands out ports for passive data connections from a contiguous range, where entry i of inUse_
 * stands for port start_ + i. NextAvailable marks an entry and Release clears it; the setters
 * refuse a change that would separate a held port from its entry.
 */
#include "engine/ftp/protocol/FtpPassivePorts.h"

#include "engine/ftp/protocol/FtpExceptions.h"

#include <stdexcept>

namespace tellar {

int FtpPassivePortTable::RangeStart() const {
    std::lock_guard<std::mutex> hold(lock_);
    return start_;
}

int FtpPassivePortTable::RangeSize() const {
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int>(inUse_.size());
}

void FtpPassivePortTable::SetRangeStart(int value) {
    if (value < 0 || value > 65535)
        throw std::out_of_range("Invalid PasvPortRangeStart " + std::to_string(value) + ".");
    std::lock_guard<std::mutex> hold(lock_);
    if (value == start_) return;
    // Entries are relative to the start: moving it from 5000 to 5010 would turn the mark of port
    // 5002 into one for 5012.
    if (HeldCountLocked() > 0)
        throw FtpServerException("Unable to change PasvPortRangeStart when port is in use.");
    start_ = value;
}

void FtpPassivePortTable::SetRangeSize(int value) {
    if (value < 0 || value > 65535)
        throw std::out_of_range("Invalid PasvPortRangeSize " + std::to_string(value) + ".");
    std::lock_guard<std::mutex> hold(lock_);
    const int old = static_cast<int>(inUse_.size());
    if (value == old) return;
    // Only the entries to be cut off are checked: 10 down to 4 looks at entries 4 to 9, and
    // growing looks at none.
    for (int i = value; i < old; ++i)
        if (inUse_[static_cast<size_t>(i)])
            throw FtpServerException("Unable to change PasvPortRangeSize when port is in use.");
    inUse_.resize(static_cast<size_t>(value), 0);
}

std::string FtpPassivePortTable::NextAvailable() {
    std::lock_guard<std::mutex> hold(lock_);
    if (inUse_.empty() || start_ == 0) return "0";
    for (size_t i = 0; i < inUse_.size(); ++i) {
        if (inUse_[i]) continue;
        const int port = start_ + static_cast<int>(i);
        // Start and size are limited separately, so a range may run past the last port: start
        // 65530 with size 10 yields six ports, then "".
        if (port > 65535) break;
        inUse_[i] = 1;
        return std::to_string(port);
    }
    return "";
}

void FtpPassivePortTable::Release(int port) {
    std::lock_guard<std::mutex> hold(lock_);
    if (port > 0 && port >= start_ && port < start_ + static_cast<int>(inUse_.size()))
        inUse_[static_cast<size_t>(port - start_)] = 0;
}

bool FtpPassivePortTable::InUse(int port) const {
    std::lock_guard<std::mutex> hold(lock_);
    return port >= start_ && port < start_ + static_cast<int>(inUse_.size()) && inUse_[static_cast<size_t>(port - start_)];
}

int FtpPassivePortTable::HeldCount() const {
    std::lock_guard<std::mutex> hold(lock_);
    return HeldCountLocked();
}

// The caller must already hold lock_; the mutex is not recursive, so SetRangeStart cannot use
// HeldCount instead.
int FtpPassivePortTable::HeldCountLocked() const {
    int held = 0;
    for (uint8_t used : inUse_) held += used ? 1 : 0;
    return held;
}

}  // namespace tellar
