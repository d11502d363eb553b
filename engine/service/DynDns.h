// The dynamic-DNS client as the server container sees it: created with the
// container (reads its settings), saved after commands and when deleted, and
// asked to check its host names against a WAN address. The host names, the
// update requests and their status lines come with the full client.
#pragma once

#include <string>

namespace tellar {

class dynDNSInfoList {
public:
    dynDNSInfoList();   // LoadSettings
    ~dynDNSInfoList();  // SaveSettings
    dynDNSInfoList(const dynDNSInfoList&) = delete;
    dynDNSInfoList& operator=(const dynDNSInfoList&) = delete;

    // Section "DynamicDNS" of the default server's settings file.
    void LoadSettings();
    void SaveSettings();
    // The periodic check with the address now held. Until the host list is
    // kept here, it only records the address.
    void CheckAll(const std::string& address);

    const std::string& LastCheckedAddress() const { return lastChecked_; }
    int CheckCount() const { return checks_; }

private:
    // Kept as read so that a save writes back what the file held.
    std::string lastWanIp_;
    std::string httpPort_ = "8245";
    std::string domainCount_ = "0";
    std::string lastChecked_;
    int checks_ = 0;
};

}  // namespace tellar
