// The dynamic-DNS client as the administration words see it.
#pragma once

#include "engine/admin/AdminDynDns.h"

namespace tellar {

class dynDNSInfoList;

class dynDnsAdminAccess : public adminDynDns {
public:
    explicit dynDnsAdminAccess(dynDNSInfoList& list) : list_(list) {}

    bool HasDomain(const std::string& hostName) const override;
    StringList GetDomainNames() const override;
    void AddDomain(const std::string& hostName) override;
    void RemoveDomain(const std::string& hostName) override;
    Parameters GetParameters(const std::string& hostName) const override;
    void SetParameters(const std::string& hostName, const Parameters& parameters) override;
    std::string GetStatusSince(const std::string& hostName) override;
    void ResetStatusStamp(const std::string& hostName) override;

private:
    dynDNSInfoList& list_;
};

}  // namespace tellar
