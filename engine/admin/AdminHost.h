// What the administration server needs from the engine that hosts it: the
// configured servers, the save after a command, and the restart of its own
// listeners after a reply. The server container implements it and hands it
// to the administration server when the service makes it, so this folder
// never reaches up into the service.
//
// Everything here is called on the service thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/StringList.h"

namespace tellar {

class adminDynDns;
class ftpServer;
class httpServer;
class serverCache;

// What a successful run of an administration word may have changed, and so
// what is saved after it.
enum class AdminSaves {
    Nothing,     // it only reads, or its own store saves it
    Engine,      // the engine's own settings (dynamic DNS, cache, ...)
    FtpServer,   // the FTP server the request names, then the engine's settings
    HttpServer,  // the HTTP server the request names, then the engine's settings
};

class adminHost {
public:
    virtual ~adminHost() = default;

    // Names compare without regard to letter case; null when absent.
    virtual ftpServer* FindFtpServer(const std::string& name) const = 0;
    virtual httpServer* FindHttpServer(const std::string& name) const = 0;
    // Server names, the server added last first.
    virtual StringList GetFtpServerNames() const = 0;
    virtual StringList GetHttpServerNames() const = 0;
    // False (nothing added) when a server of that name exists or the name
    // cannot be part of a file name; startNow loads and starts it at once.
    virtual bool AddFtpServer(const std::string& name, bool startNow) = 0;
    virtual bool AddHttpServer(const std::string& name, bool startNow) = 0;
    // Stops, saves and deletes the server of that name; nothing when absent.
    virtual void RemoveFtpServer(const std::string& name) = 0;
    virtual void RemoveHttpServer(const std::string& name) = 0;
    // server + "*" + domain for every domain of every HTTP server.
    virtual StringList GetAllHttpDomains() const = 0;
    // Saves what a word may have changed (its table row's "saves"): the named
    // FTP or HTTP server's settings and accounts ("notFound" when the request
    // names none), then the engine's own settings.
    virtual void SaveAfterCommand(const std::string& serverName, AdminSaves saves) = 0;
    // Asks for RestartListeners to run on the service thread once the
    // current event has been handled.
    virtual void PostAdminRestart() = 0;

    // The content cache shared by every server.
    virtual serverCache& Cache() = 0;
    // Sets the cache's limit in bytes, then makes room under it.
    virtual void SetCacheSize(uint64_t bytes) = 0;
    // Drops listings unless directoryCacheOn, files unless fileCacheOn.
    virtual void ClearCache(bool directoryCacheOn, bool fileCacheOn) = 0;
    // The dynamic-DNS client.
    virtual adminDynDns& DynDnsHosts() = 0;
};

}  // namespace tellar
