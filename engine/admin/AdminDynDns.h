// What the administration words need from the engine's dynamic-DNS client:
// its host names, their update settings and their status lines. The service
// implements it over its client; hosts are named by their host name and the
// first host of a name is meant.
//
// Everything here is called on the service thread.
#pragma once

#include <string>

#include "platform/StringList.h"

namespace tellar {

class adminDynDns {
public:
    struct Parameters {
        std::string userName;
        std::string password;
        std::string serviceType;  // decimal: 0 DynDNS style, 1 No-IP style
        bool autoDetect = false;
        std::string manualAddress;
    };

    virtual ~adminDynDns() = default;

    virtual bool HasDomain(const std::string& hostName) const = 0;
    // In list order.
    virtual StringList GetDomainNames() const = 0;
    virtual void AddDomain(const std::string& hostName) = 0;
    virtual void RemoveDomain(const std::string& hostName) = 0;
    virtual Parameters GetParameters(const std::string& hostName) const = 0;
    // Stores the values; the host is updated at once when any differed.
    virtual void SetParameters(const std::string& hostName, const Parameters& parameters) = 0;
    // Status lines newer than the host's read stamp as comma text; the stamp
    // becomes now.
    virtual std::string GetStatusSince(const std::string& hostName) = 0;
    // The read stamp goes back to "0" (all lines count as new).
    virtual void ResetStatusStamp(const std::string& hostName) = 0;
};

}  // namespace tellar
