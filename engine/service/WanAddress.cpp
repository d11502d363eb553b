#include "engine/service/WanAddress.h"

#include "common/AddressHelpers.h"
#include "engine/service/ServerContainer.h"

namespace tellar {

bool wanAddressClient::IsBusy() const { return false; }

void wanAddressClient::Refresh(serverContainer& container) {
    std::string candidate = "0.0.0.0";
    FindPublicLocalAddress(candidate);
    container.SetWanAddress(candidate);
    if (IsRoutableAddress(candidate)) {
        container.SetLanAddress("");
        container.SetAddressStatus("Real IP : " + candidate);
        return;
    }
    if (!IsBusy()) QueryWanAddress(container);
}

void wanAddressClient::QueryWanAddress(serverContainer& /*container*/) {}

}  // namespace tellar
