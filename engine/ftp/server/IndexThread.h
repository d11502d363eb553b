// The MD5 index of one FTP server: a background thread at idle priority that
// walks every folder any account has an entry for and builds one line per
// folder and per file:
//   path ? size ? date ? kind ? digest
// (path without a final "/", the size in bytes, the local last-write time as
// "mmm dd hh:nn" in the current year and "mmm dd  yyyy" otherwise, kind "d"
// or "-", the MD5 digest in 32 upper-case hexadecimal digits, 32 zeros for a
// folder or a file that cannot be read). Each line goes to the server
// thread's live index the moment it is built; at the end of a run all lines
// are saved to "Index.fsl-" + server name in the program folder, new lines
// first, then the lines the previous file already held. The run repeats on
// its period until the owner stops it.
//
// Threads: the walk runs on the index thread; Stop, the destructor and the
// constructor run on the owner's thread. The sink is called on the index
// thread; it takes the owner's index lock itself.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "engine/ftp/server/FtpServerThread.h"
#include "platform/DateTime.h"
#include "platform/StringList.h"

namespace tellar {

class DirectoryScanner;

// Where the lines of the live index go.
struct FtpIndexSink {
    std::function<void()> Clear;
    std::function<void(const std::string& line)> Add;
};

struct IndexThreadOptions {
    // The index file; empty: the program folder + "Index.fsl-" + server name.
    std::string IndexFile;
    // A pause before each folder and a yield before each entry keep the walk
    // in the background; tests set the pause to 0.
    std::chrono::milliseconds FolderPause{1};
    bool YieldPerEntry = true;
    // Time between the end of one run and the start of the next; 0: one run.
    std::chrono::seconds RepeatEvery{3600};
    // The folder list of every later run (the accounts may have changed);
    // without it each run walks the list given at creation.
    std::function<StringList()> FolderSource;
    // Local now, for the year test of the date column.
    std::function<TDateTime()> LocalNow;
    // The digest of one file; FileMd5Digest unless told otherwise.
    std::function<std::optional<std::string>(const std::string& path, const std::atomic<bool>* stop)> Digest;
};

// The index file of a server in the program folder.
std::string FtpIndexFileName(const std::string& serverName);
// 32 zero digits: a folder, or a file whose content could not be read.
extern const char* const kZeroDigest;
// The date column of an index line for a local last-write time.
std::string FtpIndexDate(TDateTime localWrite, TDateTime localNow);

// The digest an index line holds for a file at the physical path: "" when
// the line is of another path, of a folder, or without a digest (zeros).
// Paths compare with case, the file system's rule; a path may itself hold
// "?" (the last four fields never do).
std::string IndexEntryDigest(const std::string& entry, const std::string& path);
// The digest of the first line of the live index that holds one for the path.
std::string LookUpIndexedDigest(size_t count, const std::function<std::string(size_t)>& entryAt,
                                const std::string& path);

class IndexThread : public FtpIndexer {
public:
    // folders: "i" + path for a folder walked with all its subfolders, any
    // other first character for the folder alone. Empties the live index.
    IndexThread(std::string serverName, const StringList& folders, FtpIndexSink sink,
                IndexThreadOptions options = {});
    // Stops and waits.
    ~IndexThread() override;
    IndexThread(const IndexThread&) = delete;
    IndexThread& operator=(const IndexThread&) = delete;

    // Starts the thread (idle priority); runs repeat on the period.
    void Start();
    // Asks the walk to end at the next entry or block, and waits for it.
    void Stop() override;
    void RequestStop();
    bool IsStopRequested() const { return stop_.load(); }
    void WaitFor();

    // One run on the calling thread (the thread's body uses it too). The
    // first run feeds the live index line by line; a later run replaces the
    // live index with its whole result at its end, so the answers of the
    // previous run stay while the next one works.
    void Run();

    size_t CompletedRuns() const { return completedRuns_.load(); }
    // The lines saved by the last run, new lines first.
    StringList SavedIndex() const;
    const std::string& IndexFile() const { return indexFile_; }

private:
    struct WalkState;
    void Body();
    void IndexFolder(WalkState& state, const std::string& folder, bool withSubfolders);
    void AddEntry(WalkState& state, char kind, const std::string& path, TDateTime localWrite, uint64_t size);
    void Pause() const;

    const std::string serverName_;
    StringList folders_;
    FtpIndexSink sink_;
    IndexThreadOptions options_;
    std::string indexFile_;

    std::atomic<bool> stop_{false};
    std::mutex waitLock_;
    std::condition_variable wake_;
    std::thread thread_;
    size_t runsStarted_ = 0;  // touched by the running walk only
    std::atomic<size_t> completedRuns_{0};
    mutable std::mutex savedLock_;
    StringList saved_;
};

// The indexer of a running server thread: its folders, its live index and
// the server's name. Hand it to SetFtpIndexerFactory (InstallFtpIndexThread
// does) so the thread starts one when MD5 indexing is on.
std::unique_ptr<FtpIndexer> MakeFtpIndexThread(ftpServerThread& thread, const StringList& folders);
void InstallFtpIndexThread();

}  // namespace tellar
