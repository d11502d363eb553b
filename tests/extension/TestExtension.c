/*
 * An extension module for the tests of the extension host. The query text
 * picks what it does:
 *
 *   vars        server variables as "NAME=value" lines, also one asked with
 *               a buffer that is too small
 *   status404   a "404 Not Found" header, then a body
 *   lines       the connection's status line (code 201) and the module's
 *               header lines
 *   headerex    a header through HSE_REQ_SEND_RESPONSE_HEADER_EX
 *   inject      a status text with a line break (refused), then a plain answer
 *   map=URL     the file the URL maps to (also with a small buffer, and
 *               through HSE_REQ_MAP_URL_TO_PATH_EX)
 *   pending     answers "pending"; a thread of its own writes the answer and
 *               says it is done
 *   never       answers "pending" and never says it is done
 *   redirect=U  a redirect to U
 *   big=N       N bytes of body in blocks of 16 KiB
 *   echo        the request body and its length
 *   error       an error answer with errno EACCES
 *   partial     a header and part of a body, then an error answer
 *   keep        success with "keep the connection"
 *   (other)     "hello from the extension"
 *
 * With TELLAR_TEST_EXTENSION_LOG set, "version" and "terminate" lines are
 * appended to that file when the host starts and ends the module. Built with
 * TEST_EXTENSION_REFUSES, GetExtensionVersion refuses; with
 * TEST_EXTENSION_NO_PROC, HttpExtensionProc is not exported.
 */
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "engine/web/server/IsapiExtension.h"

#define EXPORT __attribute__((visibility("default")))

static void note(const char* what) {
    const char* path = getenv("TELLAR_TEST_EXTENSION_LOG");
    if (!path || !*path) return;
    FILE* f = fopen(path, "a");
    if (!f) return;
    fprintf(f, "%s\n", what);
    fclose(f);
}

EXPORT int GetExtensionVersion(HSE_VERSION_INFO* info) {
    note("version");
#ifdef TEST_EXTENSION_REFUSES
    (void)info;
    return 0;
#else
    info->dwExtensionVersion = 0x00060000;
    strcpy(info->lpszExtensionDesc, "Tellar test extension");
    return 1;
#endif
}

/* Threads of pending answers. The module's code must stay mapped while one
   still runs, so the module waits for them before it lets itself be
   unloaded. */
#define MAX_PENDING 64
static pthread_mutex_t pending_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_t pending_threads[MAX_PENDING];
static int pending_count;

__attribute__((unused)) static int start_pending(void* (*run)(void*), void* arg) {
    pthread_mutex_lock(&pending_lock);
    int ok = pending_count < MAX_PENDING && pthread_create(&pending_threads[pending_count], NULL, run, arg) == 0;
    if (ok) ++pending_count;
    pthread_mutex_unlock(&pending_lock);
    return ok;
}

static void join_pending(void) {
    pthread_mutex_lock(&pending_lock);
    for (int i = 0; i < pending_count; ++i) pthread_join(pending_threads[i], NULL);
    pending_count = 0;
    pthread_mutex_unlock(&pending_lock);
}

EXPORT int TerminateExtension(uint32_t flags) {
    join_pending();
    note(flags == HSE_TERM_MUST_UNLOAD ? "terminate" : "terminate advisory");
    return 1;
}

#ifndef TEST_EXTENSION_NO_PROC
static int write_text(EXTENSION_CONTROL_BLOCK* ecb, const char* text) {
    uint32_t n = (uint32_t)strlen(text);
    return ecb->WriteClient(ecb->ConnID, (void*)text, &n, 0);
}

static int send_header(EXTENSION_CONTROL_BLOCK* ecb, const char* status, const char* lines) {
    return ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, (void*)status, NULL,
                                      (uint32_t*)(void*)lines);
}

static int plain_header(EXTENSION_CONTROL_BLOCK* ecb) {
    return send_header(ecb, "200 OK", "Content-Type: text/plain\r\n\r\n");
}

static const char* arg_of(const char* query, const char* name) {
    size_t n = strlen(name);
    if (strncmp(query, name, n) == 0 && query[n] == '=') return query + n + 1;
    return NULL;
}

static void vars(EXTENSION_CONTROL_BLOCK* ecb) {
    static const char* names[] = {"REQUEST_METHOD", "QUERY_STRING", "REMOTE_ADDR", "SERVER_PORT",
                                  "HTTP_USER_AGENT", "INSTANCE_ID", "instance_id", "NO_SUCH_VARIABLE"};
    char line[9000];
    char value[8192];
    plain_header(ecb);
    for (size_t i = 0; i < sizeof names / sizeof names[0]; ++i) {
        uint32_t size = sizeof value;
        int ok = ecb->GetServerVariable(ecb->ConnID, (char*)names[i], value, &size);
        snprintf(line, sizeof line, "%s=%s (ok %d size %u)\n", names[i], ok ? value : "", ok, size);
        write_text(ecb, line);
    }
    /* Too small: refused with the size it needs; nothing is written. */
    char small[3] = {'x', 'x', 'x'};
    uint32_t size = sizeof small;
    errno = 0;
    int ok = ecb->GetServerVariable(ecb->ConnID, "REQUEST_METHOD", small, &size);
    int err = errno;
    snprintf(line, sizeof line, "small: ok %d size %u enobufs %d untouched %d\n", ok, size, err == ENOBUFS,
             small[0] == 'x' && small[1] == 'x' && small[2] == 'x');
    write_text(ecb, line);
    char* fit = malloc(size);
    uint32_t again = size;
    ok = ecb->GetServerVariable(ecb->ConnID, "REQUEST_METHOD", fit, &again);
    snprintf(line, sizeof line, "retry: ok %d value %s size %u\n", ok, ok ? fit : "", again);
    free(fit);
    write_text(ecb, line);
}

static void map(EXTENSION_CONTROL_BLOCK* ecb, const char* url) {
    char line[9000];
    char buffer[HSE_MAX_PATH_LEN];
    plain_header(ecb);
    snprintf(buffer, sizeof buffer, "%s", url);
    uint32_t size = sizeof buffer;
    int ok = ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_MAP_URL_TO_PATH, buffer, &size, NULL);
    snprintf(line, sizeof line, "map: ok %d path %s size %u\n", ok, ok ? buffer : "", size);
    write_text(ecb, line);

    char small[4];
    snprintf(small, sizeof small, "%s", "/");
    size = sizeof small;
    errno = 0;
    ok = ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_MAP_URL_TO_PATH, small, &size, NULL);
    snprintf(line, sizeof line, "small: ok %d size %u enobufs %d\n", ok, size, errno == ENOBUFS);
    write_text(ecb, line);

    HSE_URL_MAPEX_INFO info;
    memset(&info, 0, sizeof info);
    ok = ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_MAP_URL_TO_PATH_EX, (void*)url, NULL, (uint32_t*)&info);
    snprintf(line, sizeof line, "mapex: ok %d path %s flags %u matching %u\n", ok, ok ? info.lpszPath : "",
             info.dwFlags, info.cchMatchingPath);
    write_text(ecb, line);
}

static void* finish_later(void* arg) {
    EXTENSION_CONTROL_BLOCK* ecb = arg;
    usleep(100 * 1000);
    plain_header(ecb);
    write_text(ecb, "pending done\n");
    /* The control block goes with the request: what the late write needs is
       kept first. */
    HSE_CONN conn = ecb->ConnID;
    int (*write_client)(HSE_CONN, void*, uint32_t*, uint32_t) = ecb->WriteClient;
    ecb->ServerSupportFunction(conn, HSE_REQ_DONE_WITH_SESSION, NULL, NULL, NULL);
    /* The request is over: the handle answers no more. */
    uint32_t n = 4;
    if (write_client(conn, "late", &n, 0)) note("late write accepted");
    return NULL;
}

EXPORT uint32_t HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
    const char* query = ecb->lpszQueryString ? ecb->lpszQueryString : "";
    const char* arg;
    char line[512];
    if (strcmp(query, "vars") == 0) {
        vars(ecb);
    } else if (strcmp(query, "status404") == 0) {
        send_header(ecb, "404 Not Found", NULL);
        write_text(ecb, "missing");
    } else if (strcmp(query, "lines") == 0) {
        ecb->dwHttpStatusCode = 201;
        send_header(ecb, NULL, "Content-Type: text/plain\r\nX-Lines: yes\r\n\r\n");
        write_text(ecb, "made");
    } else if (strcmp(query, "headerex") == 0) {
        HSE_SEND_HEADER_EX_INFO info;
        const char* header = "Content-Type: text/html\r\nX-Header-Ex: 1\r\n\r\n";
        info.pszStatus = "200 OK";
        info.cchStatus = 6;
        info.pszHeader = header;
        info.cchHeader = (uint32_t)strlen(header);
        info.fKeepConn = 0;
        ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER_EX, &info, NULL, NULL);
        write_text(ecb, "<p>header ex</p>");
    } else if (strcmp(query, "inject") == 0) {
        int refused = !send_header(ecb, "200 OK\r\nX-Injected: 1", "Content-Type: text/plain\r\n\r\n");
        int bare = !send_header(ecb, "200 OK", "X-A: 1\nX-Injected: 2\r\n\r\n");
        int redirect = !ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_URL_REDIRECT_RESP,
                                                   "/x\r\nX-Injected: 3", NULL, NULL);
        plain_header(ecb);
        snprintf(line, sizeof line, "refused %d %d %d\n", refused, bare, redirect);
        write_text(ecb, line);
    } else if ((arg = arg_of(query, "map")) != NULL) {
        map(ecb, arg);
    } else if (strcmp(query, "pending") == 0) {
        if (!start_pending(finish_later, ecb)) return HSE_STATUS_ERROR;
        return HSE_STATUS_PENDING;
    } else if (strcmp(query, "never") == 0) {
        plain_header(ecb);
        write_text(ecb, "never done\n");
        return HSE_STATUS_PENDING;
    } else if ((arg = arg_of(query, "redirect")) != NULL) {
        ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_URL_REDIRECT_RESP, (void*)arg, NULL, NULL);
    } else if ((arg = arg_of(query, "big")) != NULL) {
        long total = atol(arg);
        static char block[16384];
        for (size_t i = 0; i < sizeof block; ++i) block[i] = (char)('a' + i % 26);
        snprintf(line, sizeof line, "Content-Type: application/octet-stream\r\nContent-Length: %ld\r\n\r\n", total);
        send_header(ecb, "200 OK", line);
        while (total > 0) {
            uint32_t n = total > (long)sizeof block ? (uint32_t)sizeof block : (uint32_t)total;
            if (!ecb->WriteClient(ecb->ConnID, block, &n, 0)) return HSE_STATUS_ERROR;
            total -= n;
        }
    } else if (strcmp(query, "echo") == 0) {
        plain_header(ecb);
        snprintf(line, sizeof line, "%s %u/%u:", ecb->lpszMethod, ecb->cbAvailable, ecb->cbTotalBytes);
        write_text(ecb, line);
        uint32_t n = ecb->cbAvailable;
        ecb->WriteClient(ecb->ConnID, ecb->lpbData, &n, 0);
        char rest[16];
        uint32_t size = sizeof rest;
        int ok = ecb->ReadClient(ecb->ConnID, rest, &size);
        snprintf(line, sizeof line, ":read %d %u", ok, size);
        write_text(ecb, line);
    } else if (strcmp(query, "partial") == 0) {
        plain_header(ecb);
        write_text(ecb, "half an answer");
        return HSE_STATUS_ERROR;
    } else if (strcmp(query, "error") == 0) {
        ecb->ServerSupportFunction(ecb->ConnID, HSE_APPEND_LOG_PARAMETER, "failed on purpose", NULL, NULL);
        errno = EACCES;
        return HSE_STATUS_ERROR;
    } else if (strcmp(query, "keep") == 0) {
        int32_t keep = 1;
        ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_IS_KEEP_CONN, &keep, NULL, NULL);
        plain_header(ecb);
        snprintf(line, sizeof line, "keep %d\n", keep);
        write_text(ecb, line);
        return HSE_STATUS_SUCCESS_AND_KEEP_CONN;
    } else {
        HSE_SEND_HEADER_EX_INFO info;
        const char* header = "Content-Type: text/plain\r\n\r\n";
        memset(&info, 0, sizeof info);
        info.pszHeader = header;
        info.cchHeader = (uint32_t)strlen(header);
        ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER_EX, &info, NULL, NULL);
        snprintf(line, sizeof line, "hello from the extension (path info %s)\n", ecb->lpszPathInfo);
        write_text(ecb, line);
    }
    return HSE_STATUS_SUCCESS;
}
#endif
