// What the FTP server thread keeps in step with every data transfer: the
// cache entry a download reads or fills, the MODE Z streams, the speed
// limiter's start, the traffic totals, the session's ratio credit, and the
// native and W3C log lines of the data connections.
#include <cmath>
#include <cstdint>

#include "common/TextHelpers.h"
#include "engine/ftp/accounts/FtpPermissions.h"
#include "engine/ftp/server/FtpServerClientClass.h"
#include "engine/ftp/server/FtpServerThread.h"
#include "engine/ftp/server/ModeZStream.h"
#include "engine/shared/FileCache.h"
#include "engine/shared/ServerCache.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

// "! (host) : port <what>. Error #n"; a failed data event also ends the
// session's throttle pause.
void LogDataError(ftpServerThread& thread, ftpServerClientClass& session, const char* what, int error) {
    thread.WriteNativeLine("! " + ftpServerThread::SessionTag(session) + " " + what + ". Error #" +
                           std::to_string(error));
    // SendNextDataChunk and ClientStorDataAvailable return at once while this flag is set, so a
    // pause left standing after an error would hold back later data events.
    session.ThrottlePaused = false;
}

// A non-zero code goes through LogDataError and so also clears the throttle pause; zero only
// writes the success line.
void LogDataSessionClosed(ftpServerThread& thread, ftpServerClientClass& session, int error) {
    if (error != 0)
        LogDataError(thread, session, "Data session closed", error);
    else
        thread.WriteNativeLine("! " + ftpServerThread::SessionTag(session) + " Data session closed successfully.");
}

}  // namespace

// Gives the credit a download costs as a negative number: 1001 bytes at ratio 0.5 make -500.5,
// which the cast turns into -500. Huge results are clamped first, because casting a double outside
// the int64_t range is undefined behaviour; 9.2e18 lies just inside the limit of about 9.223e18.
int64_t ftpServerThread::RatioCost(uint64_t size, double ratio) {
    const double cost = -(static_cast<double>(size) * ratio);
    if (cost <= -9.2e18) return INT64_MIN;
    if (cost >= 9.2e18) return INT64_MAX;
    return static_cast<int64_t>(cost);  // toward zero
}

// Asks the cache for an entry and records the outcome in CacheMode: -1 serves the download from
// the entry, 1 fills the entry while the disk is read, 0 uses no cache. ReadDownloadBlock and
// EndTransferCache branch on that number, so it and CacheEntry must change together.
void ftpServerThread::OpenCacheEntry(const std::string& path, ftpServerClientClass& session,
                                     const std::string& listingKind, const std::vector<std::string>* aliasFolders) {
    // An entry the session still holds is ended first, never just dropped.
    if (session.CacheEntry) EndTransferCache(session, true);
    session.CacheEntry.reset();
    session.CacheMode = 0;
    if (!cache_) return;
    // An empty path or a lone backslash stands for the session's home folder, so both lead to the
    // key HomeDir itself would get.
    const std::string target = path.empty() || path == "\\" ? session.HomeDir : path;
    std::string key = FtpListingCacheKey(target, listingKind);
    bool isFolder = false, isFile = false;
    int64_t size = 0;
    const int state = cache_->LookupPath(key, isFolder, isFile, size);
    // The alias flag passed below is raised only for a key other than the home folder, and only
    // when the caller supplied a list.
    const bool beyondHome = !SameText(key, session.HomeDir);
    std::shared_ptr<fileCache> entry;
    SystemTime fileTime {};
    const int opened = cache_->OpenEntry(key, state, isFile, isFolder, entry, fileTime,
                                         beyondHome && aliasFolders != nullptr, aliasFolders);
    if (opened == serverCache::kOpenRead && entry) {
        session.CacheMode = -1;
        session.CacheEntry = std::move(entry);
    } else if (opened == serverCache::kOpenFill && entry) {
        session.CacheMode = 1;
        session.CacheEntry = std::move(entry);
    }
}

// Takes the entry and mode out of the session before using them, so a repeated call finds no entry
// and returns. A fill is closed with the range from TransferStart to ReadPosition, so neither may
// be reset before this runs.
void ftpServerThread::EndTransferCache(ftpServerClientClass& session, bool failed) {
    std::shared_ptr<fileCache> entry = std::move(session.CacheEntry);
    const int mode = session.CacheMode;
    session.CacheEntry.reset();
    session.CacheMode = 0;
    if (!entry || !cache_) return;
    // A listing's entry is the entry of its folder.
    const bool listing = entry->IsFolder();
    if (mode == -1) {
        cache_->EndRead(entry);
    } else if (mode == 1) {
        const int64_t start = session.TransferStart;
        // A read position below the start gives an empty range instead of a negative one. A
        // download resumed at 1000 that has read up to 5000 hands over 1000 to 5000.
        const int64_t end = std::max(session.ReadPosition, start);
        if (listing) {
            cache_->EndWrite(entry, failed, end, start);
            cache_->UpdateEntrySize(entry);
            if (failed) cache_->InvalidatePath(session.ListingFolder);
        } else {
            // A failed file transfer keeps the range it wrote: those bytes
            // are the file's.
            cache_->EndWrite(entry, false, end, start);
        }
    }
}

// ---- downloads -----------------------------------------------------------------------

void ftpServerThread::FtpServerRetrSessionConnected(TFtpCtrlSocket& client, int error) {
    ftpServerClientClass* session = FtpSessionOf(client);
    if (!session) return;
    if (error != 0) {
        WriteNativeLine("! " + SessionTag(*session) + " Data session connected. Error #" + std::to_string(error));
        return;
    }
    WriteNativeLine("! " + SessionTag(*session) + " Data session connected succesfully.");
    session->ServerThread = this;
    // Only a file download opens its entry here; a session with a listing kind keeps what it
    // holds. ClientRetrSessionConnected tests CacheMode right after its connect trigger to choose
    // between the entry and the disk file.
    if (session->ListingKind.empty()) OpenCacheEntry(client.FilePath, *session, "", nullptr);
    session->DeflateStream.reset();
    if (session->ModeZActive) {
        // The compression level is looked up by file extension; listings have none and use the
        // word ".FOLDER" instead.
        const std::string word = session->ListingKind.empty() ? ExtensionOf(client.FilePath) : ".FOLDER";
        auto deflater = std::make_unique<ModeZDeflater>();
        // A level zlib refuses leaves the stream unusable: the download then
        // fails instead of sending anything.
        if (deflater->Start(ModeZLevelOf(accounts_.GetCompressionLevel(word)))) session->DeflateStream = std::move(deflater);
    }
    // PauseForLimit measures against TransferDone, which restarts at zero with each transfer, so
    // the limiter must forget the previous count.
    session->SpeedLimiter->Clear();
}

void ftpServerThread::FtpServerRetrDataSent(TFtpCtrlSocket& client, int error) {
    ftpServerClientClass* session = FtpSessionOf(client);
    if (!session) return;
    if (error != 0) {
        LogDataError(*this, *session, "Data sent", error);
        return;
    }
    session->TouchActivity();
}

void ftpServerThread::FtpServerRetrSessionClosed(TFtpCtrlSocket& client, int error) {
    ftpServerClientClass* session = FtpSessionOf(client);
    if (!session) return;
    LogDataSessionClosed(*this, *session, error);
    // An aborted transfer can close its socket with error 0, so the abort flag is tested as well.
    const bool failed = error != 0 || client.AbortingTransfer;
    session->TransferSize = 0;
    session->SetRestartOffset(0);
    EndTransferCache(*session, failed);
    // SendNextDataChunk counts the bytes it sends, so under MODE Z the totals and the credit are
    // based on the compressed size.
    const uint64_t moved = static_cast<uint64_t>(std::max<int64_t>(session->TransferDone, 0));
    if (session->ListingKind.empty()) {
        const double ratio = accounts_.GetUDRatio(client.UserName);
        // Listings cost no credit, and a ratio of 0 switches the credit off. At ratio 2 a download
        // of 1000 bytes adds -2000.
        if (ratio != 0) session->AddSessionBytes(RatioCost(moved, ratio));
    }
    AddSent(moved);
    // Cleared only after the ratio test above has read it. Left set, it would make the next file
    // download pass for a listing and skip its cache entry.
    session->ListingKind.clear();
    session->DownloadPath.clear();
    {
        // The counters are read for the log line and zeroed under one hold of the lock, so nothing
        // added under that lock can fall between the two steps.
        std::lock_guard<std::mutex> hold(trafficLock_);
        BuildW3CLine(*session, failed ? "500" : "200", 0, lastDownload_, session->LastParams,
                     session->LastKeyword);
        lastDownload_ = 0;
        lastUpload_ = 0;
    }
    if (session->DeflateStream) session->DeflateStream->End();
    session->DeflateStream.reset();
}

// ---- uploads ----------------------------------------------------------------------------

void ftpServerThread::FtpServerStorSessionConnected(TFtpCtrlSocket& client, int error) {
    ftpServerClientClass* session = FtpSessionOf(client);
    if (!session) return;
    if (error != 0) {
        WriteNativeLine("! " + SessionTag(*session) + " Data session failed to open. Error #" + std::to_string(error));
    } else {
        session->ServerThread = this;
        session->TouchActivity();
        WriteNativeLine("! " + SessionTag(*session) + " Data session opened successfully.");
        session->InflateStream.reset();
        if (session->ModeZActive) {
            auto inflater = std::make_unique<ModeZInflater>();
            // An inflater that fails to start leaves the stream null, and ClientStorDataAvailable
            // then fails the upload at its first block.
            if (inflater->Start()) session->InflateStream = std::move(inflater);
        }
        session->SpeedLimiter->Clear();
    }
    // Reset after a failed connection too, so that the close handler cannot count an earlier
    // upload's bytes again.
    session->TransferDone = 0;
}

void ftpServerThread::FtpServerStorDataAvailable(TFtpCtrlSocket& client, const char*, int, int error) {
    ftpServerClientClass* session = FtpSessionOf(client);
    if (!session) return;
    if (error != 0) {
        LogDataError(*this, *session, "Data received", error);
        return;
    }
    session->TouchActivity();
    // The quota is counted by the component where the bytes are written
    // (after inflating), before each write.
}

void ftpServerThread::FtpServerStorSessionClosed(TFtpCtrlSocket& client, int error) {
    ftpServerClientClass* session = FtpSessionOf(client);
    if (!session) return;
    LogDataSessionClosed(*this, *session, error);
    session->SetRestartOffset(0);
    const uint64_t received = static_cast<uint64_t>(std::max<int64_t>(session->TransferDone, 0));
    AddReceived(received);
    // Uploads earn their plain byte count and the ratio is applied only to downloads: at ratio 3,
    // 3000 bytes uploaded pay for 1000 downloaded. The count is what WriteUploadBytes stored,
    // after inflating.
    if (accounts_.GetUDRatio(client.UserName) != 0) session->AddSessionBytes(static_cast<int64_t>(received));
    // What the upload wrote is the disk's now, not a cached copy's.
    if (!client.FilePath.empty()) Invalidate(client.FilePath);
    {
        std::lock_guard<std::mutex> hold(trafficLock_);
        BuildW3CLine(*session, error != 0 || client.AbortingTransfer ? "500" : "200", lastUpload_, 0, session->LastParams, session->LastKeyword);
        lastDownload_ = 0;
        lastUpload_ = 0;
    }
    if (session->InflateStream) session->InflateStream->End();
    session->InflateStream.reset();
}

}  // namespace tellar
