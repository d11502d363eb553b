/*
 * The interface between the web server and an extension module: a shared
 * object that the server loads and calls for the requests of the documents it
 * serves. This header is all an extension needs; it compiles as C and C++.
 *
 * A module exports three functions with C linkage:
 *
 *   int      GetExtensionVersion(HSE_VERSION_INFO* info);
 *       Called once after the module was loaded, before its first request.
 *       The module fills in its version and a short description (a
 *       NUL-ended text) and answers nonzero to accept; zero refuses, and the
 *       request is answered with an error page.
 *   uint32_t HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb);
 *       Called once per request; answers one of the HSE_STATUS_ values.
 *   int      TerminateExtension(uint32_t flags);    (optional)
 *       Called once, with HSE_TERM_MUST_UNLOAD, right before the server
 *       unloads the module.
 *
 * A request's control block, its texts and its connection handle are valid
 * from the call of HttpExtensionProc until that call returns or, for an
 * answer of HSE_STATUS_PENDING, until the module sends
 * HSE_REQ_DONE_WITH_SESSION (the server waits at most 30 seconds for it).
 * Calls through a handle whose request has ended answer zero. While the
 * request lasts the four callbacks may be called from any thread of the
 * module, one at a time per request.
 *
 * Sizes: every callback that fills a buffer of the caller takes its size in
 * bytes through the size argument. When the answer (with its NUL) does not
 * fit, nothing is written, the callback answers zero, stores the size it
 * needs and sets errno to ENOBUFS.
 *
 * Every write is synchronous: WriteClient returns once all its bytes have
 * been handed to the connection (through TLS on an HTTPS connection).
 *
 * An answer of HSE_STATUS_ERROR may set errno to tell the server why; the
 * server clears errno before each call of HttpExtensionProc.
 */
#ifndef TELLAR_ISAPI_EXTENSION_H
#define TELLAR_ISAPI_EXTENSION_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Lengths of the fixed text areas, NUL included. */
#define HSE_MAX_EXT_DLL_NAME_LEN 256
#define HSE_LOG_BUFFER_LEN 80
#define HSE_MAX_PATH_LEN 4096

/* Answers of HttpExtensionProc. */
#define HSE_STATUS_SUCCESS 1
#define HSE_STATUS_SUCCESS_AND_KEEP_CONN 2
#define HSE_STATUS_PENDING 3
#define HSE_STATUS_ERROR 4

/* Requests of ServerSupportFunction. */
#define HSE_REQ_SEND_URL_REDIRECT_RESP 1
#define HSE_REQ_SEND_URL 2
#define HSE_REQ_SEND_RESPONSE_HEADER 3
#define HSE_REQ_DONE_WITH_SESSION 4
#define HSE_REQ_MAP_URL_TO_PATH 1001
#define HSE_REQ_GET_SSPI_INFO 1002
#define HSE_APPEND_LOG_PARAMETER 1003
#define HSE_REQ_IO_COMPLETION 1005
#define HSE_REQ_TRANSMIT_FILE 1006
#define HSE_REQ_REFRESH_ISAPI_ACL 1007
#define HSE_REQ_IS_KEEP_CONN 1008
#define HSE_REQ_ASYNC_READ_CLIENT 1010
#define HSE_REQ_GET_IMPERSONATION_TOKEN 1011
#define HSE_REQ_MAP_URL_TO_PATH_EX 1012
#define HSE_REQ_ABORTIVE_CLOSE 1014
#define HSE_REQ_GET_CERT_INFO_EX 1015
#define HSE_REQ_SEND_RESPONSE_HEADER_EX 1016
#define HSE_REQ_CLOSE_CONNECTION 1017

/* Flags of TerminateExtension. */
#define HSE_TERM_ADVISORY_UNLOAD 1
#define HSE_TERM_MUST_UNLOAD 2

/* Access flags of a mapped URL (HSE_URL_MAPEX_INFO.dwFlags). */
#define HSE_URL_FLAGS_READ 0x1
#define HSE_URL_FLAGS_WRITE 0x2
#define HSE_URL_FLAGS_EXECUTE 0x4

/* The request's connection, as the server knows it. */
typedef void* HSE_CONN;

/* What GetExtensionVersion fills in. */
typedef struct HSE_VERSION_INFO {
    uint32_t dwExtensionVersion;
    char lpszExtensionDesc[HSE_MAX_EXT_DLL_NAME_LEN];
} HSE_VERSION_INFO;

/*
 * The request, as HttpExtensionProc receives it.
 *
 * GetServerVariable(conn, name, buffer, size): the value of a server
 *     variable ("INSTANCE_ID", "REMOTE_ADDR", "HTTP_USER_AGENT", ...) as a
 *     NUL-ended text; *size is the buffer's size and becomes the value's
 *     length with its NUL (0 for an empty or unknown value, which still
 *     answers nonzero).
 * WriteClient(conn, buffer, bytes, reserved): sends *bytes bytes.
 * ReadClient(conn, buffer, size): request body bytes beyond lpbData; the
 *     server has read the whole body already, so it stores 0 in *size.
 * ServerSupportFunction(conn, request, buffer, size, dataType): the
 *     HSE_REQ_ requests:
 *   HSE_REQ_SEND_URL_REDIRECT_RESP, HSE_REQ_SEND_URL: buffer is the URL; a
 *       "302 Moved Temporarily" answer with that Location is sent.
 *   HSE_REQ_SEND_RESPONSE_HEADER: buffer is the status text ("404 Not
 *       Found", or null for the request's dwHttpStatusCode) and dataType
 *       points to the header lines (each ended by CR LF; or null). With a
 *       status text the empty line that ends the header is added when the
 *       lines lack it.
 *   HSE_REQ_SEND_RESPONSE_HEADER_EX: buffer is an HSE_SEND_HEADER_EX_INFO;
 *       the status line is built from dwHttpStatusCode, then pszHeader (it
 *       must end with the empty line) is sent.
 *   HSE_REQ_DONE_WITH_SESSION: a request answered HSE_STATUS_PENDING is over.
 *   HSE_REQ_MAP_URL_TO_PATH: buffer holds a URL path of the site and
 *       receives the file it maps to; *size is the buffer's size and becomes
 *       the path's length without its NUL. A URL outside the site answers 0.
 *   HSE_REQ_MAP_URL_TO_PATH_EX: buffer holds the URL; dataType points to an
 *       HSE_URL_MAPEX_INFO that receives the path.
 *   HSE_APPEND_LOG_PARAMETER: buffer's text becomes the start of
 *       lpszLogData (at most HSE_LOG_BUFFER_LEN - 1 bytes).
 *   HSE_REQ_IS_KEEP_CONN: buffer points to an int32_t that becomes 0: the
 *       connection closes after every extension's answer.
 *   HSE_REQ_CLOSE_CONNECTION, HSE_REQ_ABORTIVE_CLOSE: closes the connection.
 *   Every other request answers 0 (impersonation tokens, security and
 *   certificate information, file transmission and asynchronous reads do
 *   not exist on this server).
 * Header texts and URLs may not hold a CR or LF of their own: only the CR LF
 * pairs that end header lines. A text that does answers 0 and sends nothing.
 */
typedef struct EXTENSION_CONTROL_BLOCK {
    uint32_t cbSize; /* sizeof(EXTENSION_CONTROL_BLOCK) */
    uint32_t dwVersion;
    HSE_CONN ConnID;
    uint32_t dwHttpStatusCode;
    char lpszLogData[HSE_LOG_BUFFER_LEN];
    char* lpszMethod;
    char* lpszQueryString;
    char* lpszPathInfo;
    char* lpszPathTranslated;
    uint32_t cbTotalBytes;
    uint32_t cbAvailable;
    unsigned char* lpbData;
    char* lpszContentType;
    int (*GetServerVariable)(HSE_CONN conn, char* name, void* buffer, uint32_t* size);
    int (*WriteClient)(HSE_CONN conn, void* buffer, uint32_t* bytes, uint32_t reserved);
    int (*ReadClient)(HSE_CONN conn, void* buffer, uint32_t* size);
    int (*ServerSupportFunction)(HSE_CONN conn, uint32_t request, void* buffer, uint32_t* size, uint32_t* dataType);
} EXTENSION_CONTROL_BLOCK;

/* The answer area of HSE_REQ_MAP_URL_TO_PATH_EX. */
typedef struct HSE_URL_MAPEX_INFO {
    char lpszPath[HSE_MAX_PATH_LEN];
    uint32_t dwFlags;
    uint32_t cchMatchingPath;
    uint32_t cchMatchingURL;
    uint32_t dwReserved1;
    uint32_t dwReserved2;
} HSE_URL_MAPEX_INFO;

/* The argument of HSE_REQ_SEND_RESPONSE_HEADER_EX. */
typedef struct HSE_SEND_HEADER_EX_INFO {
    const char* pszStatus;
    const char* pszHeader;
    uint32_t cchStatus;
    uint32_t cchHeader;
    int32_t fKeepConn;
} HSE_SEND_HEADER_EX_INFO;

/* The three exports, for modules to declare themselves with. */
typedef int (*HSE_GetExtensionVersion)(HSE_VERSION_INFO* info);
typedef uint32_t (*HSE_HttpExtensionProc)(EXTENSION_CONTROL_BLOCK* ecb);
typedef int (*HSE_TerminateExtension)(uint32_t flags);

#ifdef __cplusplus
}
#endif

#endif /* TELLAR_ISAPI_EXTENSION_H */
