// The content cache shared by every FTP and HTTP server: file contents and
// folder listings in memory, checked against the disk, kept under a size
// limit by one of four eviction orders, and counted for the administration
// display.
//
// A transfer asks the cache before it reads the disk:
//   LookupPath   normalises the key and tells whether it is a file or a
//                folder (and its size); its answer goes to OpenEntry.
//   OpenEntry    answers kOpenRead (1, read the complete entry),
//                kOpenFill (0, fill the entry while sending) or
//                kOpenBypass (2, read the disk). With 0 or 1 the caller gets
//                the entry as a shared pointer and reads or writes its bytes
//                through fileCache::ReadAt / WriteAt.
//   EndRead / EndWrite (+ UpdateEntrySize after a fill) end the transfer.
//
// Keys: a file is its full path; a folder its full path ending in "/"; an FTP
// listing FtpListingCacheKey(folder, kind); an HTTP listing a key built by
// the web side that holds "HTTPDirList" in its last "<...>" part, after the
// folder. Keys are compared byte for byte, the file system's rule.
//
// An entry found changed, or invalidated because an upload, delete or rename
// changed the disk, is unlinked at once: new requests build a fresh entry,
// while the transfers still holding the old one finish with it, and it is
// freed when the last of them lets go. Eviction and clearing never take an
// entry that a transfer is using.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/shared/FileCache.h"
#include "platform/DateTime.h"

namespace tellar {

class StringList;

// FtpListingCacheKey(folder, kind): the folder joined with
// "<" + kind + "|FTPDirList>"; with an empty kind the folder itself (a file's
// key).
std::string FtpListingCacheKey(const std::string& folder, const std::string& kind);
// The path part of a key: the text before the first "<" of an FTP listing
// key, before the last "<" of an HTTP listing key; other keys unchanged.
std::string StripFtpListingKey(const std::string& key);
std::string StripHttpListingKey(const std::string& key);
std::string StripListingKey(const std::string& key);

// One row of the administration display.
struct cacheDisplaySingleData {
    int64_t Hits = 0;
    int64_t Size = 0;
    std::string Key;
    bool IsFolder = false;
};

struct cacheDisplayData {
    int32_t Count = 0;
    std::vector<cacheDisplaySingleData> Rows;
    float HitRate = 0;
    int64_t TotalSize = 0;
};

class serverCache {
public:
    static constexpr int64_t kDefaultMaxSize = 134217728;  // 128 MiB

    static constexpr int kOpenFill = 0;
    static constexpr int kOpenRead = 1;
    static constexpr int kOpenBypass = 2;

    // LookupPath's answers, handed on to OpenEntry as its state.
    static constexpr int kStateChanged = 1;  // absent, stale or changed
    static constexpr int kStateCurrent = 2;  // an entry that was just found current
    static constexpr int kStateUnknown = 3;  // not looked up: validate here

    // Eviction orders.
    static constexpr int kModeFewestHits = 0;
    static constexpr int kModeLeastRecentlyUsed = 1;
    static constexpr int kModeSmallestFirst = 2;
    static constexpr int kModeLargestFirst = 3;

    // The clock answers milliseconds of a monotonic count; it decides when
    // an entry is checked against the disk again and which was used last.
    using Clock = std::function<uint64_t()>;

    serverCache();
    explicit serverCache(Clock clock);
    ~serverCache();
    serverCache(const serverCache&) = delete;
    serverCache& operator=(const serverCache&) = delete;

    // Switches, eviction order and limit.
    bool GetDirectoryCacheEnabled() const { return directoryCacheEnabled_.load(); }
    void SetDirectoryCacheEnabled(bool on) { directoryCacheEnabled_.store(on); }
    bool GetFileCacheEnabled() const { return fileCacheEnabled_.load(); }
    void SetFileCacheEnabled(bool on) { fileCacheEnabled_.store(on); }
    int GetMode() const { return mode_.load(); }
    void SetMode(int mode) { mode_.store(mode); }
    int64_t GetMaxSize() const { return maxSize_.load(); }
    // A new limit, then room under it: a limit of 0 drops every entry not
    // in use, any other evicts in the current order until the total fits.
    void SetMaxSize(int64_t size);

    // Counters for the display.
    int64_t GetTotalSize() const { return totalSize_.load(); }
    int64_t GetRequests() const { return requests_.load(); }
    int64_t GetHits() const { return hits_.load(); }
    float GetHitRate() const { return hitRate_.load(); }
    int32_t GetEntryCount() const;

    // Opens the entry of key (see the top of this file). state comes from
    // LookupPath (kStateUnknown when the caller did not look the key up).
    // Without isFile and isFolder the disk decides which the key's path part
    // is. With checkDeps, every path of depPaths (the physical folders of the
    // account's virtual folders) must have a current entry of its own, else
    // the listing bypasses the cache. bypass gives kOpenBypass at once. On
    // kOpenFill and kOpenRead, entry is the entry and fileTime its file's
    // last-write time (UTC); on kOpenBypass entry is empty.
    int OpenEntry(const std::string& key, int state, bool isFile, bool isFolder,
                  std::shared_ptr<fileCache>& entry, SystemTime& fileTime, bool checkDeps = false,
                  const std::vector<std::string>* depPaths = nullptr, bool bypass = false);

    // Normalises key and tells what it names: kStateCurrent with the facts of
    // a current entry, else kStateChanged with the facts of the disk. A
    // folder key gets a trailing "/"; a file that exists only in a decorated
    // form is replaced by the decorated file's path.
    int LookupPath(std::string& key, bool& isFolder, bool& isFile, int64_t& size);

    // Ends a fill: records the range [start, end) the transfer wrote and
    // releases its writer; with remove the entry is unlinked (its bytes must
    // not be served). Then, for a listing, UpdateEntrySize.
    void EndWrite(const std::shared_ptr<fileCache>& entry, bool remove, int64_t end, int64_t start);
    void EndRead(const std::shared_ptr<fileCache>& entry);
    // The entry's size becomes its stream's length; the total follows, and
    // entries not in use make room when the total went over the limit.
    void UpdateEntrySize(const std::shared_ptr<fileCache>& entry);

    // After uploads, deletes, renames, folder changes and failed fills:
    // unlinks every entry whose path part is the path part of path or lies
    // below it (by whole components: "/a/b" is not below "/a/bc").
    void InvalidatePath(const std::string& path);
    // Unlinks the HTTP listings of one folder of one server and domain, for
    // every user (compared without regard to case).
    void InvalidateFolderListing(const std::string& serverName, const std::string& domainName,
                                 const std::string& folder);
    // Unlinks the HTTP listings of a user, or of all users ("<All Users>"),
    // of the server in the given domains.
    void InvalidateUserListings(const std::string& serverName, const StringList& domainNames,
                                const std::string& userName);

    // Drops listing entries when directoryOn is false and file entries when
    // fileOn is false, except entries in use.
    void ClearDisabled(bool directoryOn, bool fileOn);
    // Drops every entry not in use.
    void Clear();
    // True when size more bytes fit under the limit once entries not in use
    // are evicted in the current order; with clearAll and size 0 every entry
    // not in use goes first.
    bool MakeRoom(bool clearAll, int64_t size);

    cacheDisplayData TakeDisplaySnapshot() const;
    // One comma-text row per entry (key, size text, hits, "true"/"false"),
    // the hit rate text ("37.5%") and the total size text.
    void GetDisplayData(StringList& list, std::string& rateText, std::string& totalText) const;

private:
    using EntryList = std::list<std::shared_ptr<fileCache>>;

    std::shared_ptr<fileCache> FindLocked(const std::string& key) const;
    // 0 no entry, 1 changed, 2 current. force checks the disk even when the
    // entry was checked less than 4 seconds ago.
    int ValidateLocked(const std::string& key, const std::shared_ptr<fileCache>& entry, bool force);
    void CountHit();
    // OpenEntry's common case, a complete and current entry read, under the
    // shared lock: true when the entry was opened for reading.
    bool OpenCurrentShared(const std::string& key, int state, bool isFile, bool isFolder,
                           std::shared_ptr<fileCache>& entry, bool checkDeps,
                           const std::vector<std::string>* depPaths);
    int OpenOnceLocked(const std::string& key, int state, bool& isFile, bool& isFolder,
                       std::shared_ptr<fileCache>& entry, bool checkDeps,
                       const std::vector<std::string>* depPaths, bool& retry);
    bool IsLinkedLocked(const std::shared_ptr<fileCache>& entry) const;
    // Takes the entry out of the list and the total; with onlyIdle, only an
    // entry no transfer uses. True when it was taken out.
    bool UnlinkLocked(EntryList::iterator it, bool onlyIdle);
    template <typename Predicate>
    void UnlinkMatchingLocked(Predicate matches, bool onlyIdle);
    bool FitsLocked(int64_t size) const;
    bool MakeRoomLocked(bool clearAll, int64_t size);
    void EvictFewestHitsLocked(int64_t size);
    void EvictByOrderLocked(int64_t size, int mode);

    Clock clock_;
    std::atomic<bool> directoryCacheEnabled_{false};
    std::atomic<bool> fileCacheEnabled_{false};
    std::atomic<int> mode_{0};
    std::atomic<int64_t> maxSize_{kDefaultMaxSize};
    std::atomic<int64_t> totalSize_{0};
    std::atomic<int64_t> requests_{0};
    std::atomic<int64_t> hits_{0};
    std::atomic<float> hitRate_{0};

    // Shared by lookups and reads of complete entries; every change of the
    // list, and every write of an entry, holds it alone.
    mutable std::shared_mutex entriesLock_;
    EntryList entries_;  // creation order, oldest first
    std::unordered_map<std::string, EntryList::iterator> index_;
};

}  // namespace tellar
