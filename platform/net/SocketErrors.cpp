/*
 * Translates errno values and resolver results into Winsock numbers and those numbers into text.
 * One table serves both directions: SocketErrorFromErrno searches it by errno, SocketErrorText by
 * socket number. SocketErrorFromGai has its own switch and turns to the errno path only for
 * EAI_SYSTEM. The table is constant, so the functions share no changing state, but the EAI_SYSTEM
 * path reads the calling thread's errno.
 */
#include "platform/net/SocketErrors.h"

#include <netdb.h>

#include <cerrno>

namespace tellar {

namespace {

// A row with errnoValue 0 can be reached by its socketError only, which is how the resolver
// numbers get their texts.
struct ErrorRow {
    int errnoValue;  // 0: no errno maps here (only a text)
    int socketError;
    const char* text;
};

// The one table: errno -> Winsock number, and the number's usual text. Where
// several errno values share a number, the first row of that number gives the
// text.
const ErrorRow kRows[] = {
    {EINTR, SocketError::kInterrupted, "Interrupted system call"},
    {EBADF, SocketError::kBadHandle, "Bad file number"},
    {EACCES, SocketError::kAccessDenied, "Permission denied"},
    {EPERM, SocketError::kAccessDenied, "Permission denied"},
    {EFAULT, SocketError::kBadAddressPointer, "Bad address"},
    {EINVAL, SocketError::kInvalidArgument, "Invalid argument"},
    {EMFILE, SocketError::kTooManyOpenFiles, "Too many open files"},
    {ENFILE, SocketError::kTooManyOpenFiles, "Too many open files"},
    {EAGAIN, SocketError::kWouldBlock, "Operation would block"},
#if EWOULDBLOCK != EAGAIN
    {EWOULDBLOCK, SocketError::kWouldBlock, "Operation would block"},
#endif
    {EINPROGRESS, SocketError::kInProgress, "Operation now in progress"},
    {EALREADY, SocketError::kAlready, "Operation already in progress"},
    {ENOTSOCK, SocketError::kNotSocket, "Socket operation on non-socket"},
    {EDESTADDRREQ, SocketError::kDestinationRequired, "Destination address required"},
    {EMSGSIZE, SocketError::kMessageSize, "Message too long"},
    {EPROTOTYPE, SocketError::kProtocolType, "Protocol wrong type for socket"},
    {ENOPROTOOPT, SocketError::kNoProtocolOption, "Protocol not available"},
    {EPROTONOSUPPORT, SocketError::kProtocolNotSupported, "Protocol not supported"},
    {ESOCKTNOSUPPORT, SocketError::kSocketTypeNotSupported, "Socket type not supported"},
    {EOPNOTSUPP, SocketError::kOperationNotSupported, "Operation not supported on socket"},
    {EPFNOSUPPORT, SocketError::kFamilyNotSupported, "Protocol family not supported"},
    {EAFNOSUPPORT, SocketError::kAddressFamily, "Address family not supported by protocol family"},
    {EADDRINUSE, SocketError::kAddressInUse, "Address already in use"},
    {EADDRNOTAVAIL, SocketError::kAddressNotAvailable, "Address not available"},
    {ENETDOWN, SocketError::kNetworkDown, "Network is down"},
    {ENETUNREACH, SocketError::kNetworkUnreachable, "Network is unreachable"},
    {ENETRESET, SocketError::kNetworkReset, "Network dropped connection on reset"},
    {ECONNABORTED, SocketError::kConnectionAborted, "Connection aborted"},
    {EPIPE, SocketError::kConnectionAborted, "Connection aborted"},
    {ECONNRESET, SocketError::kConnectionReset, "Connection reset by peer"},
    {ENOBUFS, SocketError::kNoBuffers, "No buffer space available"},
    {ENOMEM, SocketError::kNoBuffers, "No buffer space available"},
    {EISCONN, SocketError::kAlreadyConnected, "Socket is already connected"},
    {ENOTCONN, SocketError::kNotConnected, "Socket is not connected"},
    {ESHUTDOWN, SocketError::kShutDown, "Can't send after socket shutdown"},
    {ETOOMANYREFS, SocketError::kTooManyReferences, "Too many references: can't splice"},
    {ETIMEDOUT, SocketError::kTimedOut, "Connection timed out"},
    {ECONNREFUSED, SocketError::kConnectionRefused, "Connection refused"},
    {ELOOP, SocketError::kLoop, "Too many levels of symbolic links"},
    {ENAMETOOLONG, SocketError::kNameTooLong, "File name too long"},
    {EHOSTDOWN, SocketError::kHostDown, "Host is down"},
    {EHOSTUNREACH, SocketError::kHostUnreachable, "No route to host"},
    {0, SocketError::kHostNotFound, "Host not found"},
    {0, SocketError::kTryAgain, "Non-authoritative host not found"},
    {0, SocketError::kNoRecovery, "Non-recoverable errors: FORMERR, REFUSED, NOTIMP"},
    {0, SocketError::kNoData, "Valid name, no data record of requested type"},
};

}  // namespace

// Several errno values may give one number: EACCES and EPERM both become 10013, so the result
// cannot be turned back into the errno.
int SocketErrorFromErrno(int errnoValue) {
    // Must come before the search: 0 would match the first text-only row and report success as
    // 11001.
    if (errnoValue == 0) return 0;
    for (const ErrorRow& row : kRows)
        if (row.errnoValue == errnoValue) return row.socketError;
    return errnoValue;
}

// Call it straight after the failed resolver call, before anything else can change errno.
int SocketErrorFromGai(int gaiResult) {
    switch (gaiResult) {
    case 0: return 0;
    case EAI_NONAME: return SocketError::kHostNotFound;
    case EAI_AGAIN: return SocketError::kTryAgain;
#ifdef EAI_NODATA
    // Not every system's netdb.h defines this code or the next one, hence the preprocessor tests.
    case EAI_NODATA: return SocketError::kNoData;
#endif
#ifdef EAI_ADDRFAMILY
    // The name exists but has no address in the wanted family, which for the caller is the same as
    // having no data.
    case EAI_ADDRFAMILY: return SocketError::kNoData;
#endif
    case EAI_FAMILY: return SocketError::kAddressFamily;
    case EAI_MEMORY: return SocketError::kNoBuffers;
    // The resolver's result did not fit the buffer it was given, so it shares the number for lack
    // of buffer space.
    case EAI_OVERFLOW: return SocketError::kNoBuffers;
    case EAI_BADFLAGS: return SocketError::kInvalidArgument;
    // The real cause is in errno; ETIMEDOUT, for example, comes out as 10060.
    case EAI_SYSTEM: {
        int mapped = SocketErrorFromErrno(errno);
        // With errno 0 the mapping gives 0, which callers would read as success, so a failure is
        // forced here.
        return mapped ? mapped : SocketError::kNoRecovery;
    }
    // Takes EAI_FAIL and codes without a case of their own, such as EAI_SERVICE, so an unfamiliar
    // failure still gives a nonzero number.
    default: return SocketError::kNoRecovery;
    }
}

// Zero is answered first because no row carries socket number 0; the search would end in "Error
// #0".
std::string SocketErrorText(int socketError) {
    if (socketError == 0) return "No error";
    for (const ErrorRow& row : kRows)
        if (row.socketError == socketError) return row.text;
    // Also reached by errno values that SocketErrorFromErrno passed through unchanged: 2 gives
    // "Error #2".
    return "Error #" + std::to_string(socketError);
}

}  // namespace tellar
