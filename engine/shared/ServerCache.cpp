/*
 * Keeps file contents and folder listings in memory under a byte limit and tells each request
 * whether to read an entry, fill one or go to the disk. A request normally goes LookupPath,
 * OpenEntry, then EndRead or EndWrite, with UpdateEntrySize after a listing's fill. The list owns
 * the entries, the index maps keys to list positions, and totalSize_ is the sum of the linked
 * entries' sizes; these three change together under the exclusive lock. Methods ending in Locked
 * expect the caller to hold entriesLock_ already. An entry unlinked while in use lives on through
 * its shared pointers.
 */
#include "engine/shared/ServerCache.h"

#include <cmath>
#include <new>

#include "common/DecoratedFiles.h"
#include "common/TextHelpers.h"
#include "platform/Clock.h"
#include "platform/DirectoryScanner.h"
#include "platform/Numbers.h"
#include "platform/StringList.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

// The path itself, or one below it by whole components ("/a/b" holds
// "/a/b/c" but not "/a/bc").
bool PathAtOrBelow(const std::string& candidate, const std::string& path) {
    // An empty path, or one ending in "/", needs only the prefix match. For "/a/b" the next
    // character decides: "/a/b/c" has "/" at index 4 and passes, "/a/bc" has "c" there and fails.
    if (!candidate.starts_with(path)) return false;
    if (candidate.size() == path.size() || path.empty() || path.back() == '/') return true;
    return candidate[path.size()] == '/';
}

// Size booked for a listing when its entry is created, because its real length is known only after
// the fill; UpdateEntrySize then corrects the total.
constexpr int64_t kListingEntrySize = 8192;
// An entry is checked against the disk at most once in this many ms.
constexpr uint64_t kValidationIntervalMs = 4000;
// A changed entry is rebuilt at once; more rounds than this mean other
// threads keep changing the same file, and the request reads the disk.
constexpr int kMaxOpenRounds = 4;
// Given as the user name, this makes InvalidateUserListings leave the user out of its patterns, so
// they match whatever user follows the domain.
const char kAllUsers[] = "<All Users>";

// What the disk says of a path part: a trailing "/" is ignored except for
// the root itself.
struct DiskFacts {
    bool exists = false;
    bool isFolder = false;
    int64_t size = 0;
    int64_t stamp = 0;  // last write, ns since 1970 UTC; 0 when unreadable
};

// A path that is empty or can't be read gives the defaults. Its stamp of 0 then differs from the
// nonzero stamp of an entry made earlier, so ValidateLocked reports a deleted file as changed.
DiskFacts ReadDisk(const std::string& pathPart) {
    std::string path = pathPart;
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    DiskFacts disk;
    FileFacts facts;
    if (path.empty() || ReadFileFacts(path, facts) != 0) return disk;
    disk.exists = true;
    disk.isFolder = facts.isFolder;
    disk.size = facts.isFolder ? 0 : static_cast<int64_t>(facts.size);
    // Seconds and nanoseconds go into one number, so a single comparison also tells apart two
    // writes within the same second: 1 s and 500 ns give 1000000500.
    disk.stamp = facts.modifiedSec * 1000000000 + facts.modifiedNsec;
    return disk;
}

// Only the text is folded here, so the pattern must already be lower case or it can't match.
// Callers fold it once, before they walk the entries.
bool ContainsFolded(const std::string& text, const std::string& lowerPattern) {
    return LowerAscii(text).find(lowerPattern) != std::string::npos;
}

}  // namespace

// --- Keys --------------------------------------------------------------------

std::string FtpListingCacheKey(const std::string& folder, const std::string& kind) {
    if (kind.empty()) return folder;
    return JoinPath(folder, "<" + kind + "|FTPDirList>");
}

std::string StripFtpListingKey(const std::string& key) {
    // The marker is tested before cutting, so a file name that merely contains "<" keeps its full
    // path.
    if (key.find("|FTPDirList>") == std::string::npos) return key;
    return key.substr(0, key.find('<'));
}

std::string StripHttpListingKey(const std::string& key) {
    if (key.find("HTTPDirList") == std::string::npos) return key;
    // Cuts at the last "<", so a folder whose own name holds one survives:
    // "/a<b/<...HTTPDirList...>" gives "/a<b/".
    return key.substr(0, key.rfind('<'));
}

// A key without either marker passes through both steps unchanged, so callers can strip a key
// without first finding out its kind.
std::string StripListingKey(const std::string& key) { return StripHttpListingKey(StripFtpListingKey(key)); }

// --- Life --------------------------------------------------------------------

serverCache::serverCache() : serverCache(Clock(MonotonicMs)) {}

serverCache::serverCache(Clock clock) : clock_(std::move(clock)) {}

serverCache::~serverCache() {
    // Transfers that still hold an entry keep it alive; the cache only lets
    // go of its own references.
    std::lock_guard<std::shared_mutex> guard(entriesLock_);
    index_.clear();
    entries_.clear();
}

int32_t serverCache::GetEntryCount() const {
    std::shared_lock<std::shared_mutex> guard(entriesLock_);
    return static_cast<int32_t>(entries_.size());
}

// --- Lookups -----------------------------------------------------------------

std::shared_ptr<fileCache> serverCache::FindLocked(const std::string& key) const {
    // Works under the shared or the exclusive lock. The answer is a copy of the shared pointer, so
    // the entry outlives the lock even if it is unlinked right afterwards.
    auto found = index_.find(key);
    return found == index_.end() ? nullptr : *found->second;
}

// Finding the key is not enough: after an unlink, a newer entry may hold the same key. Without the
// pointer comparison, a late EndWrite could drop that newer entry, and UpdateEntrySize could
// change the total for one no longer counted.
bool serverCache::IsLinkedLocked(const std::shared_ptr<fileCache>& entry) const {
    auto found = index_.find(entry->GetKey());
    return found != index_.end() && *found->second == entry;
}

// Runs under either lock and never unlinks; acting on the answer 1 is left to the caller. Passing
// the entry saves a second search, and a null entry means look it up by key.
int serverCache::ValidateLocked(const std::string& key, const std::shared_ptr<fileCache>& entry, bool force) {
    std::shared_ptr<fileCache> checked = entry ? entry : FindLocked(key);
    if (!checked) return 0;
    const uint64_t now = clock_();
    const uint64_t last = checked->GetLastValidation();
    // With a last check at 10000, a call at 13999 answers 2 without touching the disk and one at
    // 14000 reads it. The test now >= last guards the unsigned subtraction: another thread may
    // have stored a later stamp since the clock was read, and the difference would wrap.
    if (!force && now >= last && now - last < kValidationIntervalMs) return 2;
    // Stamped before the slow disk read, so other lookups under the shared lock don't all read the
    // disk for the same entry. A changed entry therefore looks recently checked too, which is why
    // OpenOnceLocked forces a new check for kStateChanged.
    checked->TouchValidation(now);
    const DiskFacts disk = ReadDisk(StripListingKey(checked->GetKey()));
    // Any difference counts as changed, an older stamp included, as when a backup with its old
    // write time is put back.
    return disk.stamp != checked->GetFileStamp() ? 1 : 2;
}

// Key is both input and output; pass the rewritten key and the returned state on to OpenEntry. A
// changed entry stays linked here, since the shared lock forbids taking it out, and the disk's
// facts are returned instead.
int serverCache::LookupPath(std::string& key, bool& isFolder, bool& isFile, int64_t& size) {
    {
        // Many transfers look up at once: the entry list is only read here
        // (a validation touches the entry's own atomic stamps).
        std::shared_lock<std::shared_mutex> guard(entriesLock_);
        // The key as it is first; a copy with "/" only when that finds none.
        std::string slashed;
        const std::string* candidate = &key;
        std::shared_ptr<fileCache> entry = FindLocked(key);
        // Folder entries are stored with a trailing "/", so "/a/b" is also tried as "/a/b/". The
        // caller's key is rewritten only once that entry proves current.
        if (!entry && (key.empty() || key.back() != '/')) {
            slashed = key + '/';
            candidate = &slashed;
            entry = FindLocked(slashed);
        }
        if (entry && ValidateLocked(*candidate, entry, false) == 2) {
            if (candidate != &key) key = *candidate;
            isFolder = entry->IsFolder();
            isFile = !isFolder;
            size = entry->GetSize();
            return kStateCurrent;
        }
    }
    // The disk answers; that needs no cache lock (a decorated name may take
    // a folder scan).
    std::string normal = key;
    if (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    const std::string pathPart = StripListingKey(normal);
    isFolder = FolderExists(pathPart);
    if (isFolder) {
        isFile = false;
        size = 0;
        // Only a plain folder key gets the separator. A listing key differs from its path part and
        // must keep its "<...>" ending to find its entry again.
        if (pathPart == normal) EnsureTrailingSeparator(normal);
    } else {
        // The name is resolved in a copy, so when no file is found the key goes back without
        // changes from the attempt.
        std::string resolved = normal;
        isFile = ResolveDecoratedFile(resolved, true, false) != "0";
        if (isFile) normal = resolved;
        size = isFile ? static_cast<int64_t>(FileSizeOfPath(normal)) : 0;
    }
    key = normal;
    return kStateChanged;
}

// --- Opening -----------------------------------------------------------------

int serverCache::OpenEntry(const std::string& key, int state, bool isFile, bool isFolder,
                           std::shared_ptr<fileCache>& entry, SystemTime& fileTime, bool checkDeps,
                           const std::vector<std::string>* depPaths, bool bypass) {
    entry.reset();
    for (int round = 0; round < kMaxOpenRounds; ++round) {
        // Counted before the bypass test, so requests that skip the cache also weigh on the hit
        // rate, and so does each repeated round.
        requests_.fetch_add(1);
        if (bypass) return kOpenBypass;
        bool retry = false;
        int result;
        // Tried only in the first round, because a later one follows an unlink and will usually
        // have to create an entry, which needs the exclusive lock.
        if (round == 0 && OpenCurrentShared(key, state, isFile, isFolder, entry, checkDeps, depPaths)) {
            fileTime = entry->GetFileTime();
            return kOpenRead;
        }
        {
            std::lock_guard<std::shared_mutex> guard(entriesLock_);
            // isFile and isFolder go in by reference: what the disk decided in one round still
            // holds in the next.
            result = OpenOnceLocked(key, state, isFile, isFolder, entry, checkDeps, depPaths, retry);
        }
        if (!retry) {
            if (entry) fileTime = entry->GetFileTime();
            return result;
        }
        // The entry found had changed and is gone from the cache: open again
        // as if the key had not been looked up.
        state = kStateUnknown;
        // A retry is asked for only after the dependencies have passed in OpenOnceLocked, so the
        // next round needn't check them again.
        checkDeps = false;
        depPaths = nullptr;
    }
    return kOpenBypass;
}

// Runs under the shared lock too, hence the atomics. OpenEntry has already counted the request, so
// 3 hits in 8 requests store 37.5. The rate is recomputed only on a hit; misses show up in it at
// the next one.
void serverCache::CountHit() {
    const int64_t hits = hits_.fetch_add(1) + 1;
    const uint64_t requests = static_cast<uint64_t>(requests_.load());
    if (requests > 0) {
        hitRate_.store(static_cast<float>(static_cast<double>(static_cast<uint64_t>(hits)) /
                                          static_cast<double>(requests) * 100.0));
    }
}

// False doesn't mean bypass, only that the quick way can't decide. OpenEntry then takes the
// exclusive lock, and OpenOnceLocked goes through the conditions again, this time able to check
// the disk, create or unlink.
bool serverCache::OpenCurrentShared(const std::string& key, int state, bool isFile, bool isFolder,
                                    std::shared_ptr<fileCache>& entry, bool checkDeps,
                                    const std::vector<std::string>* depPaths) {
    if (!isFile && !isFolder) return false;
    if (isFile ? !fileCacheEnabled_.load() : !directoryCacheEnabled_.load()) return false;
    // Under the shared lock nobody can begin writing an entry or unlink
    // one: an entry complete and current here can be read.
    std::shared_lock<std::shared_mutex> guard(entriesLock_);
    // Only what was checked against the disk lately passes here: a check due
    // now is made under the exclusive lock, where a changed entry goes.
    const uint64_t now = clock_();
    auto fresh = [now](const std::shared_ptr<fileCache>& e) {
        const uint64_t last = e->GetLastValidation();
        return now >= last && now - last < kValidationIntervalMs;
    };
    if (depPaths && checkDeps) {
        for (const std::string& path : *depPaths) {
            std::shared_ptr<fileCache> dep = FindLocked(path);
            if (!dep || !fresh(dep)) return false;
        }
    }
    std::shared_ptr<fileCache> found = FindLocked(key);
    if (!found || !found->IsComplete() || found->IsWriting()) return false;
    // kStateCurrent needs no age test because LookupPath has just validated the entry.
    // kStateChanged is always refused, so that the forced disk check can run.
    if (state == kStateChanged || (state != kStateCurrent && !fresh(found))) return false;
    // The reader is registered before the lock is released. Eviction needs the exclusive lock, so
    // it can't slip in between finding the entry and marking it used.
    found->BeginRead(now);
    CountHit();
    entry = std::move(found);
    return true;
}

// Checks dependencies, type and switches first, then creates a missing entry, drops a changed one,
// or hands out the one found. When retry is set, the returned value is not an answer and the
// caller must open again.
int serverCache::OpenOnceLocked(const std::string& key, int state, bool& isFile, bool& isFolder,
                                std::shared_ptr<fileCache>& entry, bool checkDeps,
                                const std::vector<std::string>* depPaths, bool& retry) {
    if (depPaths && checkDeps) {
        for (const std::string& path : *depPaths) {
            // A dependency without an entry gives 0 and a changed one gives 1; both mean a listing
            // built on that folder can't be trusted from memory.
            if (ValidateLocked(path, nullptr, false) != 2) return kOpenBypass;
        }
    }
    const std::string pathPart = StripListingKey(key);
    if (!isFile && !isFolder) {
        const DiskFacts disk = ReadDisk(pathPart);
        isFile = disk.exists && !disk.isFolder;
        if (!isFile) isFolder = disk.exists && disk.isFolder;
        if (!isFile && !isFolder) return kOpenBypass;
    }
    const bool fileOn = fileCacheEnabled_.load();
    const bool directoryOn = directoryCacheEnabled_.load();
    if ((isFile && !fileOn) || (!isFile && !directoryOn)) return kOpenBypass;

    std::shared_ptr<fileCache> found = FindLocked(key);
    if (!found) {
        if ((isFolder && !directoryOn) || (!isFolder && !fileOn)) return kOpenBypass;
        const DiskFacts disk = ReadDisk(pathPart);
        int64_t size = 0;
        if (isFolder) {
            size = kListingEntrySize;
        } else if (pathPart == key) {
            // A key with a listing marker that isn't opened as a folder keeps size 0 and so
            // bypasses the cache below.
            size = disk.isFolder ? 0 : disk.size;
        }
        // An empty file gains nothing from the cache, and its entry would
        // hold a listing's room outside the limit.
        if (size <= 0) return kOpenBypass;
        if (!FitsLocked(size) && !MakeRoomLocked(false, size)) return kOpenBypass;
        std::shared_ptr<fileCache> created;
        // The allocation comes before the total, list and index are touched, so running out of
        // memory needs nothing undone and the request simply reads the disk.
        try {
            created = std::make_shared<fileCache>(key, size, disk.exists && disk.isFolder, disk.stamp, clock_());
        } catch (const std::bad_alloc&) {
            return kOpenBypass;
        }
        totalSize_.fetch_add(size);
        entries_.push_back(created);
        index_[key] = std::prev(entries_.end());
        // The writer is registered under the same exclusive lock that linked the entry, so no
        // other request can evict it as idle before the fill starts.
        created->BeginWrite();
        entry = created;
        return kOpenFill;
    }

    // LookupPath had to leave a changed entry linked but renewed its check time, so without force
    // the interval test would now call it current.
    if (state != kStateCurrent) {
        // LookupPath's "changed" is checked against the disk at once: the
        // entry may have been made by another transfer since that lookup.
        if (ValidateLocked(key, found, state == kStateChanged) == 1) {
            const std::string stale = StripListingKey(key);
            // Entries at or below the path go as well, and even those in use: for a changed
            // "/a/b/" that means its listings and the files under it.
            UnlinkMatchingLocked(
                [&stale](const fileCache& e) { return PathAtOrBelow(StripListingKey(e.GetKey()), stale); }, false);
            retry = true;
            return kOpenBypass;
        }
    }
    // An incomplete entry is given out for filling even if another transfer is already writing it,
    // so one entry can have several writers at a time.
    if (!found->IsComplete()) {
        found->BeginWrite();
        found->TouchValidation(clock_());
        entry = found;
        return kOpenFill;
    }
    if (found->IsWriting()) return kOpenBypass;
    found->BeginRead(clock_());
    CountHit();
    entry = found;
    return kOpenRead;
}

// --- Ending transfers ----------------------------------------------------------

void serverCache::EndWrite(const std::shared_ptr<fileCache>& entry, bool remove, int64_t end, int64_t start) {
    if (!entry) return;
    std::lock_guard<std::shared_mutex> guard(entriesLock_);
    entry->AddRange(end, start);
    entry->EndWrite();
    if (remove && IsLinkedLocked(entry)) UnlinkLocked(index_.at(entry->GetKey()), false);
}

void serverCache::EndRead(const std::shared_ptr<fileCache>& entry) {
    if (!entry) return;
    // The shared lock is enough, because only the entry's own reader state changes and not the
    // list.
    std::shared_lock<std::shared_mutex> guard(entriesLock_);
    entry->EndRead();
}

void serverCache::UpdateEntrySize(const std::shared_ptr<fileCache>& entry) {
    if (!entry) return;
    std::lock_guard<std::shared_mutex> guard(entriesLock_);
    const int64_t before = entry->GetSize();
    const int64_t after = entry->UpdateSize();
    if (!IsLinkedLocked(entry)) return;  // no longer counted
    // Only the difference is booked: a listing that grew from 8192 to 20000 bytes adds 11808, one
    // that shrank to 3000 takes off 5192. An unlinked entry was already subtracted in full.
    totalSize_.fetch_add(after - before);
    if (!FitsLocked(0)) MakeRoomLocked(false, 0);
}

// --- Dropping entries ------------------------------------------------------------

bool serverCache::UnlinkLocked(EntryList::iterator it, bool onlyIdle) {
    const std::shared_ptr<fileCache>& entry = *it;
    if (onlyIdle && entry->InUse()) return false;
    totalSize_.fetch_sub(entry->GetSize());
    index_.erase(entry->GetKey());
    entries_.erase(it);
    return true;
}

// Matches are collected first and unlinked afterwards, so erasing never disturbs the walk. With
// onlyIdle, a match that is in use simply stays.
template <typename Predicate>
void serverCache::UnlinkMatchingLocked(Predicate matches, bool onlyIdle) {
    // Newest first. Taking one entry out of the list leaves the iterators of
    // the others valid.
    std::vector<EntryList::iterator> victims;
    for (auto it = entries_.end(); it != entries_.begin();) {
        --it;
        if (matches(**it)) victims.push_back(it);
    }
    for (EntryList::iterator victim : victims) UnlinkLocked(victim, onlyIdle);
}

void serverCache::InvalidatePath(const std::string& path) {
    // A listing key is accepted as well and reduced to its folder. "/a/b" then takes out "/a/b",
    // "/a/b/" with its listings and "/a/b/c.txt", but leaves "/a/bc".
    const std::string prefix = StripListingKey(path);
    std::lock_guard<std::shared_mutex> guard(entriesLock_);
    UnlinkMatchingLocked([&prefix](const fileCache& e) { return PathAtOrBelow(StripListingKey(e.GetKey()), prefix); },
                         false);
}

void serverCache::InvalidateFolderListing(const std::string& serverName, const std::string& domainName,
                                          const std::string& folder) {
    // The pattern stops after the domain without a closing mark, so whatever follows it in the
    // key, such as the user, still matches.
    const std::string pattern = LowerAscii(JoinPath(folder, "<" + serverName + "|" + domainName));
    std::lock_guard<std::shared_mutex> guard(entriesLock_);
    UnlinkMatchingLocked([&pattern](const fileCache& e) { return ContainsFolded(e.GetKey(), pattern); }, false);
}

void serverCache::InvalidateUserListings(const std::string& serverName, const StringList& domainNames,
                                         const std::string& userName) {
    // The patterns are built before the lock is taken, which keeps other transfers waiting only
    // for the walk itself.
    std::vector<std::string> patterns;
    for (const std::string& domain : domainNames) {
        std::string pattern = "<" + serverName + "|" + domain;
        if (userName != kAllUsers) pattern += "|" + userName;
        patterns.push_back(LowerAscii(pattern));
    }
    std::lock_guard<std::shared_mutex> guard(entriesLock_);
    UnlinkMatchingLocked(
        [&patterns](const fileCache& e) {
            for (const std::string& pattern : patterns) {
                if (ContainsFolded(e.GetKey(), pattern)) return true;
            }
            return false;
        },
        false);
}

// Doesn't set the switches. An entry in use stays linked, but while its switch is off OpenEntry
// bypasses the cache and no longer hands it out.
void serverCache::ClearDisabled(bool directoryOn, bool fileOn) {
    std::lock_guard<std::shared_mutex> guard(entriesLock_);
    UnlinkMatchingLocked(
        [directoryOn, fileOn](const fileCache& e) { return e.IsFolder() ? !directoryOn : !fileOn; }, true);
}

void serverCache::Clear() {
    std::lock_guard<std::shared_mutex> guard(entriesLock_);
    UnlinkMatchingLocked([](const fileCache&) { return true; }, true);
}

// --- Room under the limit ----------------------------------------------------------

bool serverCache::FitsLocked(int64_t size) const {
    return static_cast<uint64_t>(totalSize_.load()) + static_cast<uint64_t>(size) <=
           static_cast<uint64_t>(maxSize_.load());
}

void serverCache::SetMaxSize(int64_t size) {
    std::lock_guard<std::shared_mutex> guard(entriesLock_);
    maxSize_.store(size);
    // Size 0 together with clearAll is the signal to drop all idle entries. Any other limit passes
    // 1 to avoid that branch, so eviction stops as soon as one more byte would fit.
    MakeRoomLocked(true, size == 0 ? 0 : 1);
}

bool serverCache::MakeRoom(bool clearAll, int64_t size) {
    std::lock_guard<std::shared_mutex> guard(entriesLock_);
    return MakeRoomLocked(clearAll, size);
}

bool serverCache::MakeRoomLocked(bool clearAll, int64_t size) {
    if (clearAll && size == 0) UnlinkMatchingLocked([](const fileCache&) { return true; }, true);
    // A size above the whole limit is refused before eviction, so a file of 200 bytes under a
    // limit of 100 doesn't empty the cache for nothing.
    if (maxSize_.load() < size) return false;
    if (!FitsLocked(size)) {
        const int mode = mode_.load();
        if (mode == kModeFewestHits) {
            EvictFewestHitsLocked(size);
        } else if (mode >= kModeLeastRecentlyUsed && mode <= kModeLargestFirst) {
            EvictByOrderLocked(size, mode);
        }
    }
    return FitsLocked(size);
}

void serverCache::EvictFewestHitsLocked(int64_t size) {
    // Passes with a rising hit threshold, newest entry first; the first pass
    // that drops nothing ends the eviction.
    size_t passes = entries_.size();
    // With idle entries of 0, 1 and 3 hits and too little room, threshold 0 drops the first and
    // threshold 1 the second; threshold 2 finds none and ends the loop.
    for (int64_t threshold = 0; passes > 0 && !FitsLocked(size); ++threshold, --passes) {
        // Works on a copy because UnlinkLocked erases list nodes during the pass; the copied
        // pointers also keep dropped entries alive until it ends.
        const std::vector<std::shared_ptr<fileCache>> newestFirst(entries_.rbegin(), entries_.rend());
        bool dropped = false;
        for (const std::shared_ptr<fileCache>& e : newestFirst) {
            if (FitsLocked(size)) break;
            if (e->InUse() || e->GetHits() > threshold) continue;
            dropped = UnlinkLocked(index_.at(e->GetKey()), true) || dropped;
        }
        if (!dropped) break;
    }
}

// Scans the whole list for each entry it drops. The comparisons are strict, so among equals the
// one nearest the front, the oldest created, goes first.
void serverCache::EvictByOrderLocked(int64_t size, int mode) {
    size_t steps = entries_.size();
    for (; steps > 0 && !FitsLocked(size) && !entries_.empty(); --steps) {
        auto best = entries_.begin();
        for (auto it = std::next(entries_.begin()); it != entries_.end(); ++it) {
            const fileCache& candidate = **it;
            const fileCache& held = **best;
            bool better = false;
            if (mode == kModeLeastRecentlyUsed) {
                better = candidate.GetLastUse() < held.GetLastUse();
            } else if (mode == kModeSmallestFirst) {
                better = candidate.GetSize() < held.GetSize();
            } else {
                better = candidate.GetSize() > held.GetSize();
            }
            if (better) best = it;
        }
        // The best candidate in use blocks this order: every further step
        // would choose it again.
        if (!UnlinkLocked(best, true)) break;
    }
}

// --- Display ---------------------------------------------------------------------

cacheDisplayData serverCache::TakeDisplaySnapshot() const {
    cacheDisplayData data;
    std::shared_lock<std::shared_mutex> guard(entriesLock_);
    data.Count = static_cast<int32_t>(entries_.size());
    data.Rows.reserve(entries_.size());
    for (const std::shared_ptr<fileCache>& e : entries_) {
        data.Rows.push_back(cacheDisplaySingleData{e->GetHits(), e->GetSize(), e->GetKey(), e->IsFolder()});
    }
    if (!entries_.empty()) {
        data.HitRate = hitRate_.load();
        data.TotalSize = totalSize_.load();
    }
    return data;
}

void serverCache::GetDisplayData(StringList& list, std::string& rateText, std::string& totalText) const {
    const cacheDisplayData data = TakeDisplaySnapshot();
    for (const cacheDisplaySingleData& row : data.Rows) {
        list.Add(StringList::JoinCommaText({row.Key, FormatByteSize(false, static_cast<uint64_t>(row.Size)),
                                            std::to_string(row.Hits), row.IsFolder ? "true" : "false"}));
    }
    // Cuts to two decimals instead of rounding: 66.6667 becomes 6666 hundredths and is shown as
    // 66.66.
    const double hundredths = std::trunc(static_cast<double>(data.HitRate) * 100.0);
    rateText = FormatDouble(hundredths * 0.01) + "%";
    totalText = FormatByteSize(false, static_cast<uint64_t>(data.TotalSize < 0 ? 0 : data.TotalSize));
}

}  // namespace tellar
