// A program folder of its own per test, the settings cache around it, and a
// host with named servers only (the administration server never looks
// inside them in these tests).
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "common/AdminMessages.h"
#include "common/PLTypeList.h"
#include "engine/admin/AdminDynDns.h"
#include "engine/admin/AdminHost.h"
#include "engine/shared/ServerCache.h"
#include "engine/web/server/HttpServer.h"
#include "engine/web/server/HttpServerPermissions.h"
#include "platform/IniFile.h"
#include "platform/ProgramFolder.h"
#include "platform/TextCase.h"

// Dynamic-DNS hosts kept in memory; SetParameters records the update the
// real client would send.
class FakeDynDns : public tellar::adminDynDns {
public:
    // One host's record: lines is its status log and read counts how many of those lines
    // GetStatusSince has already handed out. The read count never passes lines.size(), because
    // lines only grows and read is set to 0 or to the current size.
    struct Host {
        std::string name;
        Parameters parameters;
        std::vector<std::string> lines;
        size_t read = 0;
    };
    bool HasDomain(const std::string& name) const override { return Find(name) != nullptr; }
    tellar::StringList GetDomainNames() const override {
        tellar::StringList names;
        for (const auto& host : hosts) names.Add(host.name);
        return names;
    }
    void AddDomain(const std::string& name) override { hosts.push_back(Host{name, {}, {}, 0}); }
    // Leaves after the first match, since erase invalidates the iterator the loop would go on
    // with. An unknown name changes nothing.
    void RemoveDomain(const std::string& name) override {
        for (auto it = hosts.begin(); it != hosts.end(); ++it)
            if (it->name == name) {
                hosts.erase(it);
                return;
            }
    }
    // An unknown name gets default-constructed parameters, so a caller needs HasDomain to tell it
    // from a host whose settings were never changed.
    Parameters GetParameters(const std::string& name) const override {
        const Host* host = Find(name);
        return host ? host->parameters : Parameters{};
    }
    void SetParameters(const std::string& name, const Parameters& parameters) override {
        Host* host = Find(name);
        if (!host) return;
        // A reference, not a copy: the comparison has to come before the assignment below, or old
        // and new would always be equal.
        const Parameters& old = host->parameters;
        bool differs = old.userName != parameters.userName || old.password != parameters.password ||
                       old.serviceType != parameters.serviceType || old.autoDetect != parameters.autoDetect ||
                       old.manualAddress != parameters.manualAddress;
        host->parameters = parameters;
        if (differs) host->lines.push_back("update " + (parameters.autoDetect ? std::string("wan") : parameters.manualAddress));
    }
    // Hands out each line once: with three lines and read at 1 it returns the second and third and
    // moves read to 3, so the next call has no lines to return until SetParameters logs another.
    std::string GetStatusSince(const std::string& name) override {
        Host* host = Find(name);
        if (!host) return "";
        std::vector<std::string> fresh(host->lines.begin() + static_cast<long>(host->read), host->lines.end());
        host->read = host->lines.size();
        return tellar::StringList(fresh).CommaText();
    }
    // Rewinds to the start without dropping lines, so the next GetStatusSince returns the whole
    // log again.
    void ResetStatusStamp(const std::string& name) override {
        if (Host* host = Find(name)) host->read = 0;
    }

    std::vector<Host> hosts;

private:
    // Compares names exactly with ==. The const_cast lets const lookups and the changing methods
    // share one search. The pointer goes into the hosts vector, so it must not be kept across
    // AddDomain or RemoveDomain.
    Host* Find(const std::string& name) const {
        for (const auto& host : hosts)
            if (host.name == name) return const_cast<Host*>(&host);
        return nullptr;
    }
};

// Stands in for the program around the administration server: it keeps names in plain lists and
// records saves and restart requests for tests to inspect, instead of carrying them out. FTP
// servers are names only, while each web server has both a name in http and an object in
// webServers.
class FakeAdminHost : public tellar::adminHost {
public:
    // The servers exist only as names; a lookup answers a marker that is
    // never dereferenced.
    tellar::ftpServer* FindFtpServer(const std::string& name) const override {
        return Has(ftp, name) ? reinterpret_cast<tellar::ftpServer*>(const_cast<char*>(&marker)) : nullptr;
    }
    // Web servers are real objects (not started) so that their domains can be looked up.
    tellar::httpServer* FindHttpServer(const std::string& name) const override {
        // The object stays owned by webServers; the pointer is good until RemoveHttpServer takes
        // that server out.
        for (const auto& server : webServers)
            if (tellar::SameText(server->Name, name)) return server.get();
        return nullptr;
    }
    // Fills both lists so that names and objects stay in step. It does not look for a duplicate;
    // AddHttpServer does that first. The returned reference survives later additions, because the
    // vector moves only the owning pointers.
    tellar::httpServer& AddWebServer(const std::string& name) {
        http.push_back(name);
        webServers.push_back(std::make_unique<tellar::httpServer>(name, nullptr));
        return *webServers.back();
    }
    tellar::StringList GetFtpServerNames() const override { return Reversed(ftp); }
    tellar::StringList GetHttpServerNames() const override { return Reversed(http); }
    tellar::StringList GetAllHttpDomains() const override { return tellar::StringList(); }
    bool AddFtpServer(const std::string& name, bool) override {
        if (Has(ftp, name)) return false;
        ftp.push_back(name);
        return true;
    }
    bool AddHttpServer(const std::string& name, bool) override {
        if (FindHttpServer(name)) return false;
        AddWebServer(name);
        return true;
    }
    void RemoveFtpServer(const std::string& name) override { Erase(ftp, name); }
    // Has to drop the name and the object together, otherwise GetHttpServerNames and
    // FindHttpServer would disagree.
    void RemoveHttpServer(const std::string& name) override {
        Erase(http, name);
        for (auto it = webServers.begin(); it != webServers.end(); ++it)
            if (tellar::SameText((*it)->Name, name)) {
                webServers.erase(it);
                return;
            }
    }
    void SaveAfterCommand(const std::string& serverName, tellar::AdminSaves what) override {
        // One entry per request, in call order, as name and numeric flag value: server "Main" with
        // value 2 becomes "Main|2".
        saves.push_back(serverName + "|" + std::to_string(static_cast<int>(what)));
    }
    void PostAdminRestart() override { ++restarts; }
    tellar::serverCache& Cache() override { return cache; }
    void SetCacheSize(uint64_t bytes) override { cache.SetMaxSize(static_cast<int64_t>(bytes)); }
    void ClearCache(bool directoryOn, bool fileOn) override { cache.ClearDisabled(directoryOn, fileOn); }
    tellar::adminDynDns& DynDnsHosts() override { return dynDns; }

    tellar::serverCache cache;
    FakeDynDns dynDns;

    std::vector<std::string> ftp, http, saves;
    std::vector<std::unique_ptr<tellar::httpServer>> webServers;
    int restarts = 0;

private:
    static void Erase(std::vector<std::string>& list, const std::string& name) {
        for (auto it = list.begin(); it != list.end(); ++it)
            if (tellar::SameText(*it, name)) {
                list.erase(it);
                return;
            }
    }
    static bool Has(const std::vector<std::string>& list, const std::string& name) {
        for (const auto& item : list)
            if (tellar::SameText(item, name)) return true;
        return false;
    }
    // Newest first: adding "a" and then "b" lists "b", "a".
    static tellar::StringList Reversed(const std::vector<std::string>& list) {
        return tellar::StringList(std::vector<std::string>(list.rbegin(), list.rend()));
    }
    char marker = 0;
};

// Gives each test its own folder and type list. The folder is a member, so it exists before SetUp
// and is deleted only after TearDown has released the type list.
class AdminFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name is empty when it could not be created. Stopping here keeps the test body
        // from running with paths relative to the working directory.
        ASSERT_FALSE(home.Folder().empty());
        tellar::SetProgramFolder(home.Folder());
        typeList = std::make_unique<tellar::PLTypeList>();
    }
    void TearDown() override { typeList.reset(); }

    void Write(const std::string& name, const std::string& text) {
        // Binary mode keeps the "\r\n" of the settings text as written. Earlier content is
        // replaced, and the file is closed on return, so a server created next sees all of it.
        std::ofstream out(home.Path(name), std::ios::binary);
        out << text;
    }
    // A file that does not exist reads as an empty string, the same as an empty file.
    std::string Read(const std::string& name) const {
        std::ifstream in(home.Path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::string Key(const std::string& name, const std::string& section, const std::string& key) const {
        tellar::IniFile ini(home.Path(name));
        // The "<missing>" default lets a test tell an erased key from one that is there but empty.
        return ini.ReadString(section, key, "<missing>");
    }
    std::string UsersFile() const { return home.Path("AdminServerUsers.ini"); }

    TempFolder home;
    std::unique_ptr<tellar::PLTypeList> typeList;
};
