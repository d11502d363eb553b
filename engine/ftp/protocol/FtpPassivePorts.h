// The passive port range of one FTP server: one entry per port, in use while
// a connection holds that port for its passive data connection. One table
// serves every session loop of a server: each call locks it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tellar {

class FtpPassivePortTable {
public:
    FtpPassivePortTable() = default;
    FtpPassivePortTable(const FtpPassivePortTable&) = delete;
    FtpPassivePortTable& operator=(const FtpPassivePortTable&) = delete;

    int RangeStart() const;
    int RangeSize() const;

    // Below 0 or above 65535: std::out_of_range "Invalid PasvPortRangeStart %d.".
    // While any port is held: FtpServerException.
    void SetRangeStart(int value);
    // Below 0 or above 65535: std::out_of_range "Invalid PasvPortRangeSize %d.".
    // Shrinking over a held port: FtpServerException. Growing always works.
    void SetRangeSize(int value);

    // "0" (any port) without a range; else the first free port of the range,
    // now held; "" when every port is held.
    std::string NextAvailable();
    // Gives a held port back; ports outside the range are ignored.
    void Release(int port);

    bool InUse(int port) const;
    int HeldCount() const;

private:
    int HeldCountLocked() const;

    mutable std::mutex lock_;
    int start_ = 0;
    std::vector<uint8_t> inUse_;
};

}  // namespace tellar
