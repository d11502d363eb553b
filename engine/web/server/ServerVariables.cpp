/*
 * Copies the facts of one request into a scriptRequestFacts and answers lookups of server
 * variables from that copy. ScriptFactsOf reads the connection, its request and its socket;
 * ServerVariableValue then needs the facts alone and never goes back to the connection.
 * Credentials are filtered while the facts are gathered: the struct has no field for a password,
 * and the raw header text is stored without the authorization lines. ScriptFactsOf must run on the
 * thread that will run the script, because it records the number of the calling thread.
 */
#include "engine/web/server/ServerVariables.h"

#include <initializer_list>

#include "common/TextHelpers.h"
#include "engine/web/http/HttpHelpers.h"
#include "engine/web/server/HttpServerClientClass.h"
#include "engine/web/server/HttpServerThread.h"
#include "engine/web/site/HttpDomainPermissions.h"
#include "platform/TextCase.h"
#include "platform/ThreadPriority.h"

namespace tellar {

namespace {

// The comparison is exact, so the name must already be in upper case, as the lists are.
bool OneOf(const std::string& name, std::initializer_list<const char*> names) {
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

// The header lines as sent, each with CR LF; credentials are left out.
std::string RawHeaderLinesOf(const THttpMTConnection& c) {
    std::string raw;
    for (const std::string& line : c.Req().RequestHeader) {
        // A line without ":" is compared whole, since find then gives npos and substr takes
        // everything.
        const std::string lower = LowerAscii(line.substr(0, line.find(':')));
        // Trimming also catches a name with blanks before the colon, such as "Authorization : x".
        if (TrimBlanks(lower) == "authorization" || TrimBlanks(lower) == "proxy-authorization") continue;
        raw += line + "\r\n";
    }
    return raw;
}

// Removes CR LF pairs only; a lone CR or LF stays. "A: 1\r\nB: 2\r\n" becomes "A: 1B: 2", with
// nothing put between the lines.
std::string WithoutLineBreaks(std::string text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            ++i;
            continue;
        }
        out += text[i];
    }
    return out;
}

std::string WithLeadingSlash(std::string path) {
    EnsureLeadingSlash(path);
    return path;
}

// Worker 7 gives "/PLRoot/7", so the value depends on the thread that gathered the facts.
std::string MetaPath(const scriptRequestFacts& f) { return "/PLRoot/" + std::to_string(f.WorkerId); }

}  // namespace

scriptRequestFacts ScriptFactsOf(httpServerClientClass& c) {
    scriptRequestFacts f;
    f.Method = c.Method;
    f.Version = c.Req().Version;
    f.Path = c.Req().Path;
    f.Query = c.Req().Params;
    // Without a script name set on the request, the decoded request path stands in for it.
    f.ScriptName = c.WebReq().ScriptName.empty() ? UrlDecode(c.Req().Path) : c.WebReq().ScriptName;
    f.PathInfo = c.WebReq().ScriptPathInfo;
    f.ContentType = c.Req().RequestContentType;
    f.ContentLength = c.RequestContentLength;
    f.Accept = c.Req().RequestAccept;
    f.AcceptEncoding = c.Req().RequestAcceptEncoding;
    f.AcceptLanguage = c.Req().RequestAcceptLanguage;
    f.UserAgent = c.Req().RequestUserAgent;
    f.Connection = c.Req().RequestConnection;
    f.Referer = c.Req().RequestReferer;
    f.Cookie = c.Req().RequestCookies;
    // Accept-Charset is searched for in the header lines themselves; when it is repeated, the last
    // line wins.
    for (const std::string& line : c.Req().RequestHeader) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = LowerAscii(TrimBlanks(line.substr(0, colon)));
        if (name == "accept-charset") f.AcceptCharset = TrimBlanks(line.substr(colon + 1));
    }
    f.HostHeader = c.Req().RequestHost;
    f.HostName = c.WebReq().RequestedHost;
    f.RawHeaderLines = RawHeaderLinesOf(c);
    // Only a verified account is named; a refused name runs as "Guest".
    if (!c.CredentialsRefused && !c.UserName.empty() && !SameText(c.UserName, httpDomainPermissions::kGuest)) {
        f.UserName = c.UserName;
        // Seven characters are enough to tell the schemes apart: "Basic abc" is cut to "BASIC A",
        // which starts with "BASIC". Any other scheme leaves AuthScheme empty although the user is
        // named.
        const std::string scheme = UpperAscii(TrimBlanks(c.Req().RequestAuth).substr(0, 7));
        f.AuthScheme = scheme.rfind("DIGEST", 0) == 0 ? "Digest" : scheme.rfind("BASIC", 0) == 0 ? "Basic" : "";
    }
    f.Document = c.Req().Document;
    f.ClientAddress = c.GetPeerAddr();
    f.ClientPort = c.GetPeerPort();
    f.LocalAddress = c.Socket().LocalAddress();
    f.LocalPort = std::to_string(c.Socket().LocalPort());
    f.ServerPort = c.ServerPortText();
    f.Tls = c.Host().IsTls();
    f.ActiveSessions = c.Owner().GetClientCount();
    f.WorkerId = CurrentThreadNumber();
    return f;
}

// The first matching test returns. A known variable whose fact is empty gives the same "" as an
// unknown name, so a caller cannot tell the two apart.
std::string ServerVariableValue(const scriptRequestFacts& f, const std::string& variable) {
    const std::string name = UpperAscii(variable);
    if (OneOf(name, {"USER_NAME", "AUTH_NAME", "AUTH_USER", "REMOTE_USER"})) return f.UserName;
    // No password ever reaches a script.
    if (OneOf(name, {"USER_PASSWORD", "AUTH_PASSWORD"})) return "";
    // HTTP_AUTHORIZATION yields just the scheme word, not the header's value, which would carry
    // the credentials.
    if (OneOf(name, {"AUTH_TYPE", "HTTP_AUTHORIZATION"})) return f.AuthScheme;
    if (OneOf(name, {"ACCEPT_CHARSET", "HTTP_ACCEPT_CHARSET"})) return f.AcceptCharset;
    if (name == "HTTP_ACCEPT_ENCODING") return f.AcceptEncoding;
    if (name == "HTTP_ACCEPT") return f.Accept;
    if (name == "HTTP_FROM") return f.ClientAddress;
    if (name == "HTTP_USER_AGENT") return f.UserAgent;
    if (OneOf(name, {"HTTP_CONTENT_LENGTH", "CONTENT_LENGTH"})) return std::to_string(f.ContentLength);
    if (name == "HTTP_CONNECTION") return f.Connection;
    if (name == "HTTP_CONTENT_TYPE") return f.ContentType;
    if (name == "HTTP_REFERER") return f.Referer;
    if (name == "HTTP_ACCEPT_LANGUAGE") return f.AcceptLanguage;
    if (name == "ACTIVE_SESSIONS") return std::to_string(f.ActiveSessions);
    if (name == "APPL_MD_PATH") return JoinUrlPath(MetaPath(f), f.Path);
    if (name == "APPL_PHYSICAL_PATH") return FolderOfPath(f.Document);
    if (name == "SERVER_SOFTWARE") return httpServerClientClass::kServerName;
    if (name == "SERVER_NAME") return f.HostName.empty() ? f.LocalAddress : f.HostName;
    // Without a Host header the value is built from the socket's own address and port.
    if (name == "HTTP_HOST") return f.HostHeader.empty() ? f.LocalAddress + ":" + f.LocalPort : f.HostHeader;
    if (name == "SERVER_PORT") return f.ServerPort;
    // On a connection without TLS the secure port is empty, not "0".
    if (OneOf(name, {"SECURE_SERVER_PORT", "SERVER_SECURE_PORT"})) return f.Tls ? f.ServerPort : std::string();
    if (name == "SERVER_VERSION") return "11.0.6R";
    if (OneOf(name, {"INSTANCE_META_DATA", "INSTANCE_META_PATH"})) return MetaPath(f);
    if (OneOf(name, {"SCRIPT_NAME", "ORIG_SCRIPT_NAME"})) return WithLeadingSlash(f.ScriptName);
    if (OneOf(name, {"PATH_INFO", "ORIG_PATH_INFO"})) return f.PathInfo;
    if (name == "URL") return f.Path;
    // Path "/a" with query "x=1" gives "/a?x=1"; the path stays URL-encoded.
    if (name == "REQUEST_URI") return f.Query.empty() ? f.Path : f.Path + "?" + f.Query;
    if (OneOf(name, {"PATH_TRANSLATED", "SCRIPT_FILENAME", "ORIG_PATH_TRANSLATED", "ORIG_SCRIPT_FILENAME"}))
        return f.Document;
    if (OneOf(name, {"HTTP_RAW", "ALL_RAW"})) return f.RawHeaderLines;
    if (OneOf(name, {"ALL_HTTP", "HTTP_ALL"})) return WithoutLineBreaks(f.RawHeaderLines);
    if (name == "CONTENT_TYPE") return f.ContentType;
    if (name == "GATEWAY_INTERFACE") return "ISAPI/6.0";
    if (name == "UNDEFINED") return "UNDEFINED";
    if (name == "SERVER_PROTOCOL") return f.Version;
    if (name == "REQUEST_METHOD") return f.Method;
    if (OneOf(name, {"REMOTE_ADDR", "REMOTE_HOST"})) return f.ClientAddress;
    if (OneOf(name, {"COOKIE", "HTTP_COOKIE"})) return f.Cookie;
    // php-cgi with cgi.force_redirect on refuses to run unless a redirect status is set.
    if (OneOf(name, {"REDIRECT_STATUS", "HTTP_REDIRECT_STATUS"})) return "200";
    if (OneOf(name, {"REDIRECT_STATUS_URL", "REDIRECT_URL"})) return f.Path;
    return "";
}

}  // namespace tellar
