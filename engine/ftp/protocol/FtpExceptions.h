// Exceptions of the FTP protocol engine. Command handlers never let them reach
// their caller: the dispatcher turns each into the reply "501 " + message.
#pragma once

#include <stdexcept>
#include <string>

namespace tellar {

// Raised by the engine itself (accepting, the command table, disconnects,
// passive-port table changes).
class FtpServerException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Raised by one control connection (its buffer, its folder rules).
class EFtpCtrlSocketException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace tellar
