#include "engine/service/DynDnsAdminAccess.h"

#include "engine/service/DynDns.h"

namespace tellar {

bool dynDnsAdminAccess::HasDomain(const std::string& hostName) const { return list_.FindDomain(hostName) != nullptr; }

StringList dynDnsAdminAccess::GetDomainNames() const { return list_.GetDomainNames(); }

void dynDnsAdminAccess::AddDomain(const std::string& hostName) { list_.AddDomain(hostName); }

void dynDnsAdminAccess::RemoveDomain(const std::string& hostName) { list_.RemoveDomain(hostName); }

adminDynDns::Parameters dynDnsAdminAccess::GetParameters(const std::string& hostName) const {
    Parameters parameters;
    parameters.userName = list_.GetUserName(hostName);
    parameters.password = list_.GetPassword(hostName);
    parameters.serviceType = list_.GetServiceType(hostName);
    parameters.autoDetect = list_.GetAutoDetect(hostName);
    parameters.manualAddress = list_.GetManualAddress(hostName);
    return parameters;
}

void dynDnsAdminAccess::SetParameters(const std::string& hostName, const Parameters& parameters) {
    list_.SetDomainParameters(hostName, parameters.userName, parameters.manualAddress, parameters.autoDetect,
                              parameters.serviceType, parameters.password);
}

std::string dynDnsAdminAccess::GetStatusSince(const std::string& hostName) { return list_.GetStatusSince(hostName); }

void dynDnsAdminAccess::ResetStatusStamp(const std::string& hostName) { list_.ResetStatusStamp(hostName); }

}  // namespace tellar
