// The server variables a script sees: every named value of one request, in
// the form CGI programs, interpreters and extension modules read them. The
// facts are taken from the connection once per run; the values are made
// from them alone.
//
// Credentials never reach a script: the password variables are always
// empty, the Authorization header is left out of the raw header texts, and
// the user variables name only a verified account other than "Guest".
#pragma once

#include <cstdint>
#include <string>

namespace tellar {

class httpServerClientClass;

struct scriptRequestFacts {
    std::string Method, Version;
    std::string Path;        // the request path as sent (still URL-encoded)
    std::string Query;       // after the first "?"
    std::string ScriptName;  // the script's URL path (decoded)
    std::string PathInfo;    // what follows it in the URL path (decoded)
    std::string ContentType;
    int64_t ContentLength = 0;
    std::string Accept, AcceptCharset, AcceptEncoding, AcceptLanguage, UserAgent, Connection, Referer, Cookie;
    std::string HostHeader;  // the Host header as sent; empty when none
    std::string HostName;    // its host part
    std::string RawHeaderLines;  // every header line + CR LF, Authorization left out
    std::string UserName;    // a verified account other than "Guest"; else empty
    std::string AuthScheme;  // "Basic" or "Digest" for such an account
    std::string Document;    // the script's physical path
    std::string ClientAddress, ClientPort, LocalAddress, LocalPort;
    std::string ServerPort;  // the listener's port
    bool Tls = false;
    int ActiveSessions = 0;
    uint64_t WorkerId = 0;   // the thread that runs the script
};

// The facts of the connection's current request.
scriptRequestFacts ScriptFactsOf(httpServerClientClass& connection);

// The value of the named variable (letter case ignored); empty for a name
// that is not known.
std::string ServerVariableValue(const scriptRequestFacts& facts, const std::string& name);

}  // namespace tellar
