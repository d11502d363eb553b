// The administration connections that have carried no valid login yet,
// counted over both listeners: at most kMaxTotal of them, and kMaxPerAddress
// from one peer address. A connection beyond either is closed as soon as it
// is accepted; a connection stops counting once one of its requests logged
// in, and when it closes. Runs on the service thread only.
#pragma once

#include <cstddef>
#include <map>
#include <string>

namespace tellar {

class AdminConnectionCaps {
public:
    static constexpr size_t kMaxTotal = 64;
    static constexpr size_t kMaxPerAddress = 8;

    // Counts a new connection from the address; false (nothing counted) when
    // it would go beyond a cap.
    bool Admit(const std::string& address);
    // The connection counted by Admit no longer counts.
    void Release(const std::string& address);
    size_t Total() const { return total_; }

private:
    std::map<std::string, size_t> perAddress_;
    size_t total_ = 0;
};

}  // namespace tellar
