/*
 * Keeps a count per peer address and their sum in step; each admission needs one Release.
 */
#include "engine/admin/AdminConnectionCaps.h"

namespace tellar {

bool AdminConnectionCaps::Admit(const std::string& address) {
    if (total_ >= kMaxTotal) return false;
    size_t& count = perAddress_[address];
    if (count >= kMaxPerAddress) return false;
    ++count;
    ++total_;
    return true;
}

void AdminConnectionCaps::Release(const std::string& address) {
    auto found = perAddress_.find(address);
    if (found == perAddress_.end() || found->second == 0) return;
    // Dropping the entry at zero keeps the map no larger than total_.
    if (--found->second == 0) perAddress_.erase(found);
    --total_;
}

}  // namespace tellar
