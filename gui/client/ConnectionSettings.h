// The engine address and the administrator of one session, as typed in the
// login window. Ports are texts, as typed.
#pragma once

#include <string>

namespace tellar {

struct ConnectionSettings {
    std::string ip;
    std::string port;
    std::string securePort;
    bool secure = false;
    std::string userName;
    std::string password;
};

}  // namespace tellar
