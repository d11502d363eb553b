/*
 * Keeps one in-memory settings object per file path behind a single process-wide lock. An open
 * builds the file name, finds or creates the cached object and returns with the lock still held;
 * the same thread must then end that use, once per successful open, with ReleaseIni or
 * EraseIniSection. The outermost SettingsWriteBatch of a thread gathers the cached files that are
 * due for writing and writes each once in Commit. Object pointers die in FreeIniCache, so it has
 * to come after the last use.
 */
#include "common/SettingsFiles.h"

#include <memory>
#include <mutex>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/ProgramFolder.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

// Recursive, so a thread that already holds an open file can open another, or enter Gather and
// Commit, without blocking itself.
std::recursive_mutex& IniFileLock() {
    static std::recursive_mutex lock;
    return lock;
}

// In first-opened order; entries are never removed while the process runs.
std::vector<std::unique_ptr<TMemIniFile>>& IniFileCache() {
    static std::vector<std::unique_ptr<TMemIniFile>> cache;
    return cache;
}

// Windows file names cannot contain '*': "*.example.org" becomes "_.example.org".
std::string StarsToUnderscores(std::string name) {
    for (auto& c : name)
        if (c == '*') c = '_';
    return name;
}

// Success leaves the lock held for the caller. Null means the open failed and the lock is already
// given back, so there is nothing to release.
TMemIniFile* OpenCachedPath(const std::string& path) {
    IniFileLock().lock();
    try {
        for (auto& ini : IniFileCache())
            if (ini && SameText(ini->FileName(), path)) return ini.get();
        IniFileCache().push_back(std::make_unique<TMemIniFile>(path));
        return IniFileCache().back().get();
    } catch (...) {
        IniFileLock().unlock();
        return nullptr;
    }
}

TMemIniFile* OpenCached(const std::string& fileName) { return OpenCachedPath(ExeFolder() + fileName); }

}  // namespace

// A server named Default gets one shared file, whatever the protocol or domain. Otherwise ("Main",
// true, "*.org") gives "HTTP - Main - _.org - PLS.ini".
std::string ServerIniFileName(const std::string& serverName, bool http, const std::string& domainName) {
    if (SameText(serverName, "Default")) return "PelliforServer.ini";
    if (!http) return "FTP - " + serverName + " - PLS.ini";
    if (SameText(domainName, "Default")) return "HTTP - " + serverName + " - PLS.ini";
    return "HTTP - " + serverName + " - " + StarsToUnderscores(domainName) + " - PLS.ini";
}

// Unlike ServerIniFileName, only FTP has a special name for the Default server; over HTTP with the
// Default domain it gives "HTTP - Default - usersgroups.ini".
std::string AccountsIniFileName(const std::string& serverName, bool http, const std::string& domainName) {
    if (!http) {
        if (SameText(serverName, "Default")) return "usersgroups.ini";
        return "FTP - " + serverName + " - usersgroups.ini";
    }
    if (SameText(domainName, "Default")) return "HTTP - " + serverName + " - usersgroups.ini";
    return "HTTP - " + serverName + " - " + StarsToUnderscores(domainName) + " - usersgroups.ini";
}

TMemIniFile* OpenServerIni(const std::string& serverName, bool http, const std::string& domainName) {
    return OpenCached(ServerIniFileName(serverName, http, domainName));
}

TMemIniFile* OpenAccountsIni(const std::string& serverName, bool http, const std::string& domainName) {
    return OpenCached(AccountsIniFileName(serverName, http, domainName));
}

TMemIniFile* OpenIniFile(const std::string& path) { return OpenCachedPath(path); }

void ReleaseIni(TMemIniFile* ini) {
    if (ini) IniFileLock().unlock();
}

// Ends the caller's open even when erasing or writing throws, so no ReleaseIni may follow.
// Failures are not reported.
void EraseIniSection(const std::string& section, TMemIniFile* ini) {
    try {
        ini->EraseSection(section);
        ini->UpdateFile();
    } catch (...) {
    }
    IniFileLock().unlock();
}

namespace {

// The outermost active batch of this thread; nested ones stay inactive and leave the writing to
// it.
thread_local SettingsWriteBatch* threadBatch = nullptr;

bool IsCached(const IniFile& file) {
    for (auto& ini : IniFileCache())
        if (ini.get() == &file) return true;
    return false;
}

}  // namespace

SettingsWriteBatch::SettingsWriteBatch() {
    if (threadBatch) return;  // the outer batch of this thread writes
    active_ = true;
    threadBatch = this;
    before_ = IniFile::SetThreadGatherer(this);
}

SettingsWriteBatch::~SettingsWriteBatch() {
    try {
        Commit();
    } catch (...) {
        // Commit reports failures to those who call it.
    }
}

// True means the write is postponed to Commit, false that the file must be written now. A file
// already pending is not added again, so many updates end in one write.
bool SettingsWriteBatch::Gather(const IniFile& file) {
    if (!active_) return false;
    std::lock_guard<std::recursive_mutex> hold(IniFileLock());
    if (!IsCached(file)) return false;  // an object of its own: written at once
    for (const IniFile* held : pending_)
        if (held == &file) return true;
    pending_.push_back(&file);
    return true;
}

void SettingsWriteBatch::Drop(const IniFile& file) {
    for (auto it = pending_.begin(); it != pending_.end(); ++it)
        if (*it == &file) {
            pending_.erase(it);
            return;
        }
}

void SettingsWriteBatch::Commit() {
    if (!active_) return;
    // Cleared before writing, so the destructor does nothing after an explicit Commit.
    active_ = false;
    threadBatch = nullptr;
    IniFile::SetThreadGatherer(before_);
    std::vector<const IniFile*> files;
    files.swap(pending_);
    std::lock_guard<std::recursive_mutex> hold(IniFileLock());
    std::string firstError;
    for (const IniFile* file : files) {
        try {
            file->WriteNow();
        } catch (const IniError& e) {
            // One failed file does not stop the others; the first message is thrown once all have
            // been tried.
            if (firstError.empty()) firstError = e.what();
        }
    }
    if (!firstError.empty()) throw IniError(firstError);
}

bool DeleteIniFile(const std::string& fileName) {
    IniHandle ini(OpenCached(fileName));
    if (!ini) return false;
    // Must precede the removal, or a later Commit would write the emptied file back to disk.
    if (threadBatch) threadBatch->Drop(*ini.get());
    ini->Clear();
    return RemoveFile(ini->FileName()) == 0 || !PathExists(ini->FileName());
}

void FreeIniCache() {
    auto& cache = IniFileCache();
    while (!cache.empty()) cache.pop_back();
}

void IniEnter() { IniFileLock().lock(); }
void IniLeave() { IniFileLock().unlock(); }

std::string ExeFolder() { return ProgramFolder(); }

// Flips every bit of each byte, so a second call restores the text: 0x41 becomes 0xBE and then
// 0x41 again. The length stays the same.
std::string ScramblePassword(const std::string& text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(~static_cast<unsigned char>(c));
    return out;
}

}  // namespace tellar
