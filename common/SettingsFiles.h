// The settings files of the program folder: one shared in-memory object per
// file for the life of the process, all reached under one process-wide
// recursive lock, and the reversible transform of stored passwords.
//
// Calling order: OpenServerIni or OpenAccountsIni enters the lock; a null
// result means the lock was already left. Otherwise read and write through the
// object (a writer calls UpdateFile itself) and leave with exactly one
// ReleaseIni, or with EraseIniSection when the work ends by erasing a section.
//
// Lock order: the settings lock comes first. While holding it, code may take
// the lock of the object it reads into or writes from; but no code opens a
// settings file while it holds any other lock, nor calls, while holding one,
// into objects that may open one (copy the list or the values first, or open
// the file first). Two threads then never wait on each other.
#pragma once

#include <string>
#include <vector>

#include "platform/IniFile.h"

namespace tellar {

using TMemIniFile = IniFile;

// File names in the program folder, by the naming rules of servers and domains.
std::string ServerIniFileName(const std::string& serverName, bool http, const std::string& domainName);
std::string AccountsIniFileName(const std::string& serverName, bool http, const std::string& domainName);

TMemIniFile* OpenServerIni(const std::string& serverName, bool http, const std::string& domainName);
TMemIniFile* OpenAccountsIni(const std::string& serverName, bool http, const std::string& domainName);
// Any settings file by its full path (the administration program keeps its
// own outside the program folder), under the same lock and cache.
TMemIniFile* OpenIniFile(const std::string& path);
// Leaves the lock once; does nothing for null.
void ReleaseIni(TMemIniFile* ini);
// Erases the section, writes the file (failures are swallowed) and leaves the lock.
void EraseIniSection(const std::string& section, TMemIniFile* ini);
// Empties the cached object of a file in the program folder and deletes the
// file, so that a later open starts from nothing. False when the file is
// there and could not be deleted.
bool DeleteIniFile(const std::string& fileName);
// Frees every cached object without writing (shutdown, after all threads ended).
void FreeIniCache();

// Enters and leaves the settings lock directly, for a settings file kept
// outside the cache (leave with ReleaseIni on that file's object, or IniLeave).
void IniEnter();
void IniLeave();

// The program folder with its trailing "/".
std::string ExeFolder();

// Each byte replaced by its complement; its own inverse.
std::string ScramblePassword(const std::string& text);

// Gathers every settings-file write of the calling thread while it lives, so
// that work touching a file many times (an administration word, a stop)
// writes each changed file once: at Commit, or at the end of the scope.
// Only the cached files are gathered (other objects write at once); inside
// another batch of the same thread it gathers nothing and the outer one
// writes.
class SettingsWriteBatch : public IniWriteGatherer {
public:
    SettingsWriteBatch();
    // Writes what is still gathered; failures are dropped here (call Commit
    // to see them).
    ~SettingsWriteBatch() override;
    SettingsWriteBatch(const SettingsWriteBatch&) = delete;
    SettingsWriteBatch& operator=(const SettingsWriteBatch&) = delete;

    // Writes each gathered file once, in the order first gathered; every file
    // is tried, then the first failure is raised (IniError). Later writes of
    // the thread are no longer gathered.
    void Commit();

    bool Gather(const IniFile& file) override;
    // A gathered file that is no longer to be written (its file was deleted).
    void Drop(const IniFile& file);

private:
    bool active_ = false;
    IniWriteGatherer* before_ = nullptr;
    std::vector<const IniFile*> pending_;
};

// Holds an opened settings file and releases it when it goes out of scope.
class IniHandle {
public:
    explicit IniHandle(TMemIniFile* ini) : ini_(ini) {}
    ~IniHandle() { ReleaseIni(ini_); }
    IniHandle(const IniHandle&) = delete;
    IniHandle& operator=(const IniHandle&) = delete;
    TMemIniFile* get() const { return ini_; }
    TMemIniFile* operator->() const { return ini_; }
    explicit operator bool() const { return ini_ != nullptr; }
    // Hands the release over to the caller (EraseIniSection, say).
    TMemIniFile* release() {
        TMemIniFile* ini = ini_;
        ini_ = nullptr;
        return ini;
    }

private:
    TMemIniFile* ini_;
};

}  // namespace tellar
