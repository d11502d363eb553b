// Name-service answers a test sets: the reverse name of every address and the
// addresses of every name.
#pragma once

#include <string>
#include <vector>

#include "engine/shared/AdmissionRules.h"

namespace tellar_test {

class FakeHostNameResolver : public tellar::HostNameResolver {
public:
    std::string reverse;
    std::vector<std::string> forward;
    std::string ReverseLookup(const std::string&) override { return reverse; }
    std::vector<std::string> ForwardLookup(const std::string&) override { return forward; }
};

}  // namespace tellar_test
