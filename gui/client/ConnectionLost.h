// Raised by a window's ConnectionLost after a request failed; the handler that
// sent the request catches it, frees its messages and ends quietly.
#pragma once

#include <stdexcept>

namespace tellar {

class ConnectionLostError : public std::runtime_error {
public:
    ConnectionLostError() : std::runtime_error("Tellar Web/FTP Server failed to connect to engine service!") {}
};

}  // namespace tellar
