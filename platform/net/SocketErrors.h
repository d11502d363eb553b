// Socket error numbers as our replies and logs print them: the Winsock numbers
// (10053, 10054, 10060, 10061, ...). Every socket error of the platform layer is
// reported in this form; errno values are translated through one table here.
#pragma once

#include <string>

namespace tellar {

namespace SocketError {
constexpr int kNone = 0;
constexpr int kInterrupted = 10004;          // EINTR
constexpr int kBadHandle = 10009;            // EBADF
constexpr int kAccessDenied = 10013;         // EACCES, EPERM
constexpr int kBadAddressPointer = 10014;    // EFAULT
constexpr int kInvalidArgument = 10022;      // EINVAL
constexpr int kTooManyOpenFiles = 10024;     // EMFILE, ENFILE
constexpr int kWouldBlock = 10035;           // EAGAIN, EWOULDBLOCK
constexpr int kInProgress = 10036;           // EINPROGRESS
constexpr int kAlready = 10037;              // EALREADY
constexpr int kNotSocket = 10038;            // ENOTSOCK
constexpr int kDestinationRequired = 10039;  // EDESTADDRREQ
constexpr int kMessageSize = 10040;          // EMSGSIZE
constexpr int kProtocolType = 10041;         // EPROTOTYPE
constexpr int kNoProtocolOption = 10042;     // ENOPROTOOPT
constexpr int kProtocolNotSupported = 10043; // EPROTONOSUPPORT
constexpr int kSocketTypeNotSupported = 10044;  // ESOCKTNOSUPPORT
constexpr int kOperationNotSupported = 10045;   // EOPNOTSUPP
constexpr int kFamilyNotSupported = 10046;      // EPFNOSUPPORT
constexpr int kAddressFamily = 10047;        // EAFNOSUPPORT
constexpr int kAddressInUse = 10048;         // EADDRINUSE
constexpr int kAddressNotAvailable = 10049;  // EADDRNOTAVAIL
constexpr int kNetworkDown = 10050;          // ENETDOWN
constexpr int kNetworkUnreachable = 10051;   // ENETUNREACH
constexpr int kNetworkReset = 10052;         // ENETRESET
constexpr int kConnectionAborted = 10053;    // ECONNABORTED, EPIPE; also a TLS failure
constexpr int kConnectionReset = 10054;      // ECONNRESET
constexpr int kNoBuffers = 10055;            // ENOBUFS, ENOMEM
constexpr int kAlreadyConnected = 10056;     // EISCONN
constexpr int kNotConnected = 10057;         // ENOTCONN
constexpr int kShutDown = 10058;             // ESHUTDOWN
constexpr int kTooManyReferences = 10059;    // ETOOMANYREFS
constexpr int kTimedOut = 10060;             // ETIMEDOUT
constexpr int kConnectionRefused = 10061;    // ECONNREFUSED
constexpr int kLoop = 10062;                 // ELOOP
constexpr int kNameTooLong = 10063;          // ENAMETOOLONG
constexpr int kHostDown = 10064;             // EHOSTDOWN
constexpr int kHostUnreachable = 10065;      // EHOSTUNREACH
// Name resolution (getaddrinfo / getnameinfo results).
constexpr int kHostNotFound = 11001;         // EAI_NONAME
constexpr int kTryAgain = 11002;             // EAI_AGAIN
constexpr int kNoRecovery = 11003;           // EAI_FAIL and other hard failures
constexpr int kNoData = 11004;               // EAI_NODATA
}  // namespace SocketError

// The Winsock number for an errno value; 0 for 0. An errno the table does not
// know is answered unchanged (it stays below 10000, so it cannot be mistaken for
// a Winsock number).
int SocketErrorFromErrno(int errnoValue);

// The Winsock number for a getaddrinfo/getnameinfo result (EAI_*); 0 for 0.
// EAI_SYSTEM is translated through errno.
int SocketErrorFromGai(int gaiResult);

// The usual text of a Winsock number, e.g. 10061 -> "Connection refused".
// Unknown numbers give "Error #" + number.
std::string SocketErrorText(int socketError);

}  // namespace tellar
