/*
 * Builds and keeps the digest index of one FTP server on a background thread. Each run reads the
 * previous index file, walks the account folders breadth first, makes a line for each granted
 * folder and regular file, and saves the result. The first run passes its lines to the sink as
 * they are made, while a later run hands over its whole result after finishing. A single atomic
 * stop flag is checked by the walk, the digest call and the wait between runs. The lookup
 * functions read the same line format from its end, so a change to the fields must be made on both
 * sides.
 */
#include "engine/ftp/server/IndexThread.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <memory>
#include <vector>

#include "common/SettingsFiles.h"
#include "common/TextHelpers.h"
#include "engine/ftp/accounts/FtpPermissions.h"
#include "platform/DirectoryScanner.h"
#include "platform/FileDigest.h"
#include "platform/FileHandles.h"
#include "platform/FileSystem.h"
#include "platform/SystemLog.h"
#include "platform/TextCase.h"
#include "platform/ThreadPriority.h"

namespace tellar {

const char* const kZeroDigest = "00000000000000000000000000000000";

namespace {

// The zone bias is taken at the stamp's own moment, not at the current one, so a file written in
// summer keeps its summer hour in winter. Dividing by 1440 turns minutes into a fraction of a day:
// a bias of -60 adds 1/24, which is one hour.
TDateTime LocalOfUnix(int64_t seconds, int32_t nanoseconds) {
    return UnixToDateTime(seconds, nanoseconds) - ZoneBiasMinutesAt(seconds) / 1440.0;
}

bool IsHexDigest(const std::string& text) {
    if (text.size() != 32) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Canonical folders from a queued folder up to the walk's start, so a link
// that leads back into its own ancestry is not walked again and again.
struct FolderChain {
    std::string canonical;
    // Subfolders queued from one folder share this link, and the chain lives as long as a queued
    // item still refers to it.
    std::shared_ptr<const FolderChain> parent;
};

bool InChain(const std::shared_ptr<const FolderChain>& chain, const std::string& canonical) {
    for (auto link = chain; link; link = link->parent)
        if (link->canonical == canonical) return true;
    return false;
}

// Failure gives an empty string instead of an exception. Callers read that as "has no real place":
// an empty root ends the walk of that folder, and an empty entry is not granted.
std::string CanonicalOf(const std::string& path) {
    std::error_code ec;
    auto canonical = std::filesystem::canonical(path, ec);
    return ec ? std::string() : canonical.string();
}

// The text of an index line before its digest ("path?size?date?kind").
std::string HeadOf(const std::string& line) {
    // The last mark is the right one because a path may hold "?" while a digest does not.
    size_t mark = line.find_last_of('?');
    return mark == std::string::npos ? line : line.substr(0, mark);
}

}  // namespace

// Belongs to one run and lives on its stack, so it needs no lock. The two path sets use different
// spellings: visited holds folders with a final "/", emitted holds paths without it.
struct IndexThread::WalkState {
    std::unordered_set<std::string> storedHeads;
    std::unordered_set<std::string> visited;
    std::unordered_set<std::string> emitted;
    std::vector<std::string> newLines;
    std::vector<std::string> knownLines;
    bool live = false;
    TDateTime now = 0;
};

// ---- helpers ------------------------------------------------------------------------

std::string FtpIndexFileName(const std::string& serverName) { return ExeFolder() + "Index.fsl-" + serverName; }

std::string FtpIndexDate(TDateTime localWrite, TDateTime localNow) {
    const int writeYear = DateTimeToSystemTime(localWrite).wYear;
    const int nowYear = DateTimeToSystemTime(localNow).wYear;
    std::string text = FormatDateTime("mmm dd ", localWrite);
    // Both forms are twelve characters wide: "Mar 05 14:30" and "Mar 05  2023", the second with
    // two spaces. As the date is part of the head, an unchanged file gets a different head when
    // the year turns and is then sorted among the new lines.
    text += writeYear % 100 == nowYear % 100 ? FormatDateTime("hh:nn", localWrite) : FormatDateTime(" yyyy", localWrite);
    return text;
}

// Works backwards so that marks inside the path do no harm. For "/a?b.txt?5?Mar 05 14:30?-?" plus
// a digest, the fourth mark from the end is at 8, which is the length of "/a?b.txt".
std::string IndexEntryDigest(const std::string& entry, const std::string& path) {
    // The last four fields hold no "?": find their marks from the end.
    size_t marks[4];
    size_t end = entry.size();
    for (int i = 3; i >= 0; --i) {
        // With end at 0, end - 1 would wrap round to the largest value and the search would start
        // again from the end of the entry.
        if (end == 0) return std::string();
        size_t mark = entry.find_last_of('?', end - 1);
        if (mark == std::string::npos) return std::string();
        marks[i] = mark;
        end = mark;
    }
    // The length is compared first, so a path that is merely the beginning of a longer one does
    // not match.
    if (marks[0] != path.size() || entry.compare(0, marks[0], path) != 0) return std::string();
    if (entry.compare(marks[2] + 1, marks[3] - marks[2] - 1, "-") != 0) return std::string();
    std::string digest = entry.substr(marks[3] + 1);
    // The zero digest is itself valid hexadecimal and needs its own test.
    if (!IsHexDigest(digest) || digest == kZeroDigest) return std::string();
    return digest;
}

std::string LookUpIndexedDigest(size_t count, const std::function<std::string(size_t)>& entryAt,
                                const std::string& path) {
    if (path.empty()) return std::string();
    // A line for the path without a usable digest does not end the search; a later line may still
    // hold one.
    for (size_t i = 0; i < count; ++i) {
        std::string digest = IndexEntryDigest(entryAt(i), path);
        if (!digest.empty()) return digest;
    }
    return std::string();
}

// ---- the thread ------------------------------------------------------------------------

IndexThread::IndexThread(std::string serverName, const StringList& folders, FtpIndexSink sink,
                         IndexThreadOptions options)
    : serverName_(std::move(serverName)),
      folders_(folders.Items()),
      sink_(std::move(sink)),
      options_(std::move(options)) {
    indexFile_ = options_.IndexFile.empty() ? FtpIndexFileName(serverName_) : options_.IndexFile;
    if (!options_.LocalNow) options_.LocalNow = NowLocal;
    if (!options_.Digest) options_.Digest = FileMd5Digest;
    // Runs on the constructing thread, before the index thread exists. Either sink function may be
    // unset, so each call is guarded.
    if (sink_.Clear) sink_.Clear();
}

// The thread uses the members, and destroying a std::thread that is still joinable ends the
// program, so it is joined first.
IndexThread::~IndexThread() { Stop(); }

void IndexThread::Start() {
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { Body(); });
}

void IndexThread::RequestStop() {
    // The flag is set before the lock is briefly taken. A waiter that had just found the flag
    // false is then already asleep when the notify comes, and the wake-up is not lost.
    stop_.store(true);
    { std::lock_guard<std::mutex> hold(waitLock_); }
    wake_.notify_all();
}

void IndexThread::WaitFor() {
    // A thread that joins itself would fail with an error, so a call from the index thread returns
    // at once.
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void IndexThread::Stop() {
    RequestStop();
    WaitFor();
}

StringList IndexThread::SavedIndex() const {
    std::lock_guard<std::mutex> hold(savedLock_);
    return saved_;
}

void IndexThread::Body() {
    if (!SetCurrentThreadIdlePriority())
        SystemLog(LogLevel::Warning, "FTP index " + serverName_, "cannot lower the priority of the index thread");
    for (;;) {
        // An exception that left the thread's function would end the whole program. Here a failed
        // run is logged and the next one follows on the period.
        try {
            Run();
        } catch (const std::exception& e) {
            SystemLog(LogLevel::Error, "FTP index " + serverName_, std::string("index run ended: ") + e.what());
        }
        if (stop_.load() || options_.RepeatEvery.count() <= 0) return;
        std::unique_lock<std::mutex> hold(waitLock_);
        // The predicate covers wake-ups without cause and a stop requested before the wait began.
        wake_.wait_for(hold, options_.RepeatEvery, [this] { return stop_.load(); });
        if (stop_.load()) return;
    }
}

void IndexThread::Pause() const {
    if (options_.FolderPause.count() > 0) std::this_thread::sleep_for(options_.FolderPause);
}

void IndexThread::Run() {
    WalkState state;
    // Only the first run started is live, even if it ends in an exception.
    state.live = runsStarted_++ == 0;
    // Taken once, so that the year test gives the same answer for the whole run.
    state.now = options_.LocalNow();
    if (!state.live && options_.FolderSource) folders_ = options_.FolderSource();

    // Folders in a fixed order: by path without regard to case.
    std::vector<std::string> entries = folders_.Items();
    std::stable_sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
        // The first character is the walk flag and must not affect the order. The test for an
        // empty entry matters because substr(1) on an empty view throws.
        std::string_view pa = std::string_view(a).substr(a.empty() ? 0 : 1);
        std::string_view pb = std::string_view(b).substr(b.empty() ? 0 : 1);
        int order = CompareText(pa, pb);
        return order != 0 ? order < 0 : pa < pb;
    });

    std::string stored;
    int readError = ReadWholeFile(indexFile_, stored);
    // A missing file is normal and stays silent. Any other read error is logged, and the run goes
    // on with no stored heads, so all its lines count as new.
    if (readError == 0) {
        StringList lines;
        lines.SetText(stored);
        for (const auto& line : lines)
            if (!line.empty()) state.storedHeads.insert(HeadOf(line));
    } else if (readError != ENOENT) {
        SystemLog(LogLevel::Warning, "FTP index " + serverName_,
                  "cannot read " + indexFile_ + " (error " + std::to_string(readError) + ")");
    }

    // Every inheriting folder with all its subfolders first, so that the
    // folders that stand alone and lie inside one are found already walked.
    for (const auto& entry : entries)
        if (!stop_.load() && entry.size() > 1 && entry[0] == 'i') IndexFolder(state, entry.substr(1), true);
    for (const auto& entry : entries)
        if (!stop_.load() && entry.size() > 1 && entry[0] != 'i') IndexFolder(state, entry.substr(1), false);

    StringList saved;
    for (auto& line : state.newLines) saved.Add(std::move(line));
    for (auto& line : state.knownLines) saved.Add(std::move(line));
    // Paths and digests of the account folders: for the engine's eyes only.
    int writeError = WriteFileAtomic(indexFile_, saved.Text(), 0600);
    if (writeError != 0)
        SystemLog(LogLevel::Warning, "FTP index " + serverName_,
                  "cannot write " + indexFile_ + " (error " + std::to_string(writeError) + ")");
    // Read once, so that replacing the live index and counting the run follow the same answer. A
    // stopped run has still written the lines it collected.
    const bool stopped = stop_.load();
    // A later run that went to its end replaces the live index at once.
    if (!state.live && !stopped) {
        if (sink_.Clear) sink_.Clear();
        if (sink_.Add)
            for (const auto& line : saved) sink_.Add(line);
    }
    {
        std::lock_guard<std::mutex> hold(savedLock_);
        saved_ = std::move(saved);
    }
    if (!stopped) completedRuns_.fetch_add(1);
}

void IndexThread::IndexFolder(WalkState& state, const std::string& folder, bool withSubfolders) {
    struct Queued {
        std::string path;
        std::shared_ptr<const FolderChain> ancestors;
    };
    std::deque<Queued> queue;
    std::string start = folder;
    // Entry paths are formed as current + name, and visited compares folders in this spelling.
    EnsureTrailingSeparator(start, '/');
    // Only what the rights walk grants is indexed: an entry whose real
    // place (links followed) lies outside the granted folder is left out,
    // as a download of it would be refused.
    const std::string rootCanonical = CanonicalOf(start);
    if (rootCanonical.empty()) return;
    auto granted = [&](const std::string& canonical) {
        if (canonical.empty()) return false;
        if (!withSubfolders) return FolderOfPath(canonical, '/') == WithTrailingSlash(rootCanonical);
        // The slash keeps out neighbours with a longer name: under "/srv/ftp" the path
        // "/srv/ftp/x" passes and "/srv/ftp2/x" does not.
        return canonical == rootCanonical || canonical.rfind(WithTrailingSlash(rootCanonical), 0) == 0;
    };
    queue.push_back({start, nullptr});
    while (!queue.empty() && !stop_.load()) {
        Pause();
        Queued item = std::move(queue.front());
        queue.pop_front();
        const std::string& current = item.path;
        if (state.visited.count(current)) continue;
        FileFacts own;
        // A folder can vanish or change between being queued and being read; it is then passed
        // over.
        if (ReadFileFacts(current, own) != 0 || !own.isFolder) continue;
        AddEntry(state, 'd', current, LocalOfUnix(own.modifiedSec, own.modifiedNsec), 0);
        if (withSubfolders) state.visited.insert(current);
        std::shared_ptr<const FolderChain> chain;
        if (withSubfolders) chain = std::make_shared<FolderChain>(FolderChain{CanonicalOf(current), item.ancestors});

        DirectoryScanner scan;
        for (bool found = scan.FindFirst(current, "*"); found && !stop_.load(); found = scan.FindNext()) {
            if (options_.YieldPerEntry) std::this_thread::yield();
            const ScanEntry& entry = scan.Entry();
            const std::string path = current + entry.name;
            const TDateTime written = LocalOfUnix(entry.facts.modifiedSec, entry.facts.modifiedNsec);
            const std::string canonical = CanonicalOf(path);
            if (!granted(canonical)) continue;
            if (entry.facts.isFolder) {
                AddEntry(state, 'd', path, written, 0);
                if (!withSubfolders) continue;
                // A link "/srv/a/loop" to "/srv/a" gets its line but is not queued. The visited
                // set would not catch it, since "/srv/a/loop/" is a new spelling.
                if (!InChain(chain, canonical)) queue.push_back({path + "/", chain});
            } else if (IsRegularFileMode(entry.facts.mode)) {
                // Sockets, pipes, devices and dangling links have no content to index.
                AddEntry(state, '-', path, written, entry.facts.size);
            }
        }
        scan.Close();
    }
}

void IndexThread::AddEntry(WalkState& state, char kind, const std::string& path, TDateTime localWrite,
                           uint64_t size) {
    std::string p = path;
    if (p.size() > 1 && p.back() == '/') p.pop_back();
    // A subfolder arrives twice, from its parent's scan and again when it is taken from the queue;
    // the second call ends here.
    if (!state.emitted.insert(p).second) return;
    std::string head = p + "?" + std::to_string(size) + "?" + FtpIndexDate(localWrite, state.now) + "?" + kind;
    std::string digest = kZeroDigest;
    if (kind == '-') {
        auto computed = options_.Digest(p, &stop_);
        // A digest cut short by a stop would be wrong: no line at all then.
        if (!computed && stop_.load()) return;
        if (computed) digest = *computed;
    }
    std::string line = head + "?" + digest;
    // The stored heads only decide the order in the file. The digest is computed afresh in each
    // run, also for a known head.
    if (state.storedHeads.count(head))
        state.knownLines.push_back(line);
    else
        state.newLines.push_back(line);
    if (state.live && sink_.Add) sink_.Add(line);
}

// ---- the server thread's indexer -----------------------------------------------------------

std::unique_ptr<FtpIndexer> MakeFtpIndexThread(ftpServerThread& thread, const StringList& folders) {
    // The sink and the folder source keep this plain pointer and use it on the index thread, so
    // the server thread object must outlive the indexer.
    ftpServerThread* owner = &thread;
    FtpIndexSink sink{[owner] { owner->ClearIndex(); }, [owner](const std::string& line) { owner->AddIndexEntry(line); }};
    IndexThreadOptions options;
    options.FolderSource = [owner] {
        StringList list;
        owner->Accounts().GetAllFolders(list);
        return list;
    };
    auto indexer = std::make_unique<IndexThread>(thread.Settings().ServerName, folders, std::move(sink), options);
    indexer->Start();
    return indexer;
}

void InstallFtpIndexThread() { SetFtpIndexerFactory(MakeFtpIndexThread); }

}  // namespace tellar
