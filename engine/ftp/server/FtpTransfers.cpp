// The program's downloads and uploads: RETR, STOR, APPE, REST, SIZE and MODE,
// the download loop that serves a file or listing from the shared cache or
// the disk (filling the cache on the way), compresses it for MODE Z and paces
// it with the session's speed limiter, and the upload loop that paces,
// inflates, counts the quota and writes.
#include "engine/ftp/server/FtpServerComponent.h"

#include <stdexcept>

#include "common/DecoratedFiles.h"
#include "common/TextHelpers.h"
#include "engine/ftp/accounts/FtpPermissions.h"
#include "engine/ftp/server/FtpServerClientClass.h"
#include "engine/ftp/server/FtpListingCache.h"
#include "engine/ftp/server/FtpServerThread.h"
#include "engine/ftp/accounts/ModeZCompression.h"
#include "engine/shared/FileCache.h"
#include "engine/shared/ServerCache.h"
#include "platform/Clock.h"
#include "platform/FileHandles.h"
#include "platform/FileSystem.h"
#include "platform/Numbers.h"

namespace tellar {

namespace {

// Blocks of plain downloads and uploads that nothing paces: large, so that a
// transfer costs few reads, sends and events.
constexpr int64_t kLargeBlock = 262144;
// A plain download from a file goes out by the system (sendfile) in runs of
// this size: each run ends in a data-sent event, so the byte count and an
// abort stay as current as with blocks.
constexpr int64_t kSendFileRun = 16 * 1048576;

}  // namespace

// Returns true when the transfer has been paused; the caller must then return without reading or
// receiving anything. Rate 0 means unlimited. The limiter judges by TransferDone, which counts
// compressed bytes for a MODE Z download but inflated, stored bytes for a MODE Z upload.
bool TFTPServer::PauseForLimit(ftpServerClientClass& session, int64_t rate) {
    if (rate == 0) return false;
    const int64_t pause = session.SpeedLimiter->Delay(session.TransferDone, rate, true);
    if (pause <= 0) return false;
    session.PausedAtMs = MonotonicMs();
    // The cap of 1 << 30 milliseconds, about 12 days, keeps the value within an int.
    session.PauseMs = static_cast<int>(std::min<int64_t>(pause, 1 << 30));
    session.ThrottlePaused = true;
    session.Data().Pause();
    TriggerTransferPaused(session);
    return true;
}

// Common end for the exceptions caught in the data events. The flag is set before the message is
// posted, so data events that arrive in between see it and do nothing; the teardown itself is left
// to the message.
void TFTPServer::FailTransfer(TFtpCtrlSocket& client, const std::string& reason) {
    client.TransferError = reason;
    client.AbortingTransfer = true;
    PostClientMessage(WM_FTPSRV_ABORT_TRANSFER, client);
}

// ---- downloads -------------------------------------------------------------------

void TFTPServer::ClientRetrSessionConnected(TFtpCtrlSocket& client, int error) {
    // Prepares the positions and the source of a download, then sends the first chunk. Errors
    // raised anywhere in the try block end in FailTransfer and do not leave the event.
    ftpServerClientClass* session = FtpSessionOf(client);
    if (!session) return;
    client.DataSessionActive = error == 0;
    if (client.AbortingTransfer) {
        // A data connection taken after its command was refused: nothing of
        // that command is sent.
        PostClientMessage(WM_FTPSRV_ABORT_TRANSFER, client);
        return;
    }
    try {
        // The trigger comes first for two reasons: its listeners see a failed connection before
        // the throw below, and the cache entry has to be settled before the source is chosen.
        TriggerRetrSessionConnected(client, error);
        if (error != 0) throw FtpServerException("Client data socket connection error: " + std::to_string(error));
        // Both positions start at the restart offset. ReadPosition then advances with the source,
        // while TransferStart stays put as the base for the size checks and the cached range.
        session->ReadPosition = client.RestartPos;
        session->TransferStart = client.RestartPos;
        session->DownloadPath = client.FilePath;
        // A source is opened only when none is set: CommandRETR clears the stream and the flag,
        // whereas a stream supplied beforehand is left as it is.
        if (!client.HasOpenedFile && !client.FilePath.empty() && !client.DataStream) {
            if (session->CacheMode == -1 && session->CacheEntry) {
                // TransferSize is the size of the whole source, not what remains after a restart,
                // so later checks compare absolute positions with it. When the entry serves the
                // data, the disk file is not opened.
                session->TransferSize = session->CacheEntry->StreamSize();
            } else {
                client.DataStream = std::make_unique<FtpFileStream>(client.FilePath, FtpFileStream::Mode::Read, true);
                client.DataStream->Seek(session->ReadPosition);
                session->TransferSize = client.DataStream->Size();
            }
            client.HasOpenedFile = true;
        }
        session->TransferDone = 0;
        client.EndOfData = false;
        SendNextDataChunk(client);
    } catch (const std::exception& e) {
        FailTransfer(client, e.what());
    }
}

// Reads the next block at ReadPosition and advances it by what was read; 0 means the end or no
// source. The bytes come from the cache entry in mode -1 and otherwise from the stream, with a
// copy written to the entry in mode 1.
int64_t TFTPServer::ReadDownloadBlock(TFtpCtrlSocket& client, char* buffer, int64_t count) {
    ftpServerClientClass* session = FtpSessionOf(client);
    // Without an entry the mode counts as 0, whatever CacheMode still says.
    const int mode = session && session->CacheEntry ? session->CacheMode : 0;
    if (mode == -1) {
        const size_t got = session->CacheEntry->ReadAt(session->ReadPosition, buffer, static_cast<size_t>(count));
        session->ReadPosition += static_cast<int64_t>(got);
        return static_cast<int64_t>(got);
    }
    if (!client.DataStream) return 0;
    const int64_t position = session ? session->ReadPosition : client.DataStream->Position();
    // The session's position rules, not the stream's own, so every read seeks first. That keeps
    // the offset written to the cache equal to the offset read from the disk.
    client.DataStream->Seek(position);
    const int64_t got = client.DataStream->Read(buffer, count);
    if (mode == 1 && got > 0 && !session->CacheEntry->WriteAt(position, buffer, static_cast<size_t>(got))) {
        // The entry cannot take the bytes: it is dropped, the download goes
        // on from the disk alone.
        serverCache* cache = session->ServerThread ? session->ServerThread->Cache() : nullptr;
        // Ended as failed with an empty range, start to start, so none of the partly written bytes
        // are claimed. The block already in the buffer is still returned and sent.
        if (cache) cache->EndWrite(session->CacheEntry, true, session->TransferStart, session->TransferStart);
        session->CacheEntry.reset();
        session->CacheMode = 0;
    }
    if (session) session->ReadPosition = position + got;
    return got;
}

// Returns false when this way does not apply, and the caller falls back to blocks; a refused send
// throws instead. Compressing, pacing, cache filling and TLS all need the bytes to pass through
// the program, so each of them rules it out.
bool TFTPServer::SendFileRun(TFtpCtrlSocket& client) {
    ftpServerClientClass* session = FtpSessionOf(client);
    if (!session || session->ModeZActive || session->MaxDownloadRate != 0) return false;
    if (session->CacheEntry && session->CacheMode != 0) return false;
    if (client.ProtP || client.Data().Tls() != TlsState::None) return false;
    auto* file = dynamic_cast<FileStream*>(client.DataStream.get());
    if (!file || session->TransferSize <= 0) return false;
    // At the end of the file nothing is left and this returns false; the block path in
    // SendNextDataChunk then finds the size reached and closes the transfer.
    const int64_t left = session->TransferSize - session->ReadPosition;
    if (left <= 0) return false;
    // SendFile works on a duplicate, so the stream keeps its own handle. The duplicate is closed
    // here only when SendFile refuses it; after success it is no longer this method's to close.
    const int fd = file->DuplicateHandle();
    if (fd < 0) return false;
    // A 40 MiB file sent from offset 0 goes out in runs of 16, 16 and 8 MiB.
    const int64_t run = std::min(left, kSendFileRun);
    if (!client.Data().SendFile(fd, session->ReadPosition, run)) {
        CloseFileHandle(fd);
        throw FtpServerException("Send: error #" + std::to_string(client.Data().LastError()));
    }
    // Both counters advance by the whole run as soon as it is accepted, so the next call continues
    // behind it.
    session->ReadPosition += run;
    session->TransferDone += run;
    return true;
}

// Performs one step of a download: it pauses, starts a file run, sends one block or ends the
// transfer. After a send it returns, and the next step needs a new call.
void TFTPServer::SendNextDataChunk(TFtpCtrlSocket& client) {
    ftpServerClientClass* session = FtpSessionOf(client);
    if (!session) return;
    // These flags make a stray call harmless: a paused, finished or aborted transfer must not read
    // its source again.
    if (session->ThrottlePaused || client.EndOfData || client.AbortingTransfer) return;
    try {
        // The limiter is asked before a block is read (and compressed), so a
        // paused transfer never holds a block it has taken from its source.
        if (PauseForLimit(*session, session->MaxDownloadRate)) return;
        // Plain, unpaced and uncompressed from a file: no copy through here.
        if (SendFileRun(client)) return;
        const bool modeZ = session->ModeZActive;
        // Compressed or paced transfers use the socket's smaller configured size, so the limiter
        // is asked more often; others take 262144 bytes at a time.
        const int64_t want = modeZ || session->MaxDownloadRate != 0 ? client.RcvSize() : kLargeBlock;
        // The buffer belongs to the component and serves uploads as well, so its contents must not
        // be relied on in a later call.
        if (blockBuffer_.size() < static_cast<size_t>(kLargeBlock)) blockBuffer_.resize(kLargeBlock);
        char* buffer = blockBuffer_.data();
        const bool haveSource = client.DataStream || (session->CacheMode == -1 && session->CacheEntry);
        // With no source the count is 0, which is handled like the end of the data: a plain
        // transfer closes, and a MODE Z stream is finished.
        const int64_t got = haveSource ? ReadDownloadBlock(client, buffer, want) : 0;
        if (modeZ) {
            if (!session->DeflateStream || !session->DeflateStream->Ready())
                throw FtpServerException("MODE Z compression is not available");
            // The stream ends only where the data really ends: nothing more
            // to read, or the size the transfer started with reached.
            const bool atEnd =
                got == 0 || (session->TransferSize > 0 && session->ReadPosition >= session->TransferSize);
            const size_t out = session->DeflateStream->Deflate(buffer, static_cast<size_t>(got), atEnd);
            if (out > 0) {
                if (!client.Data().Send(session->DeflateStream->Output(), out))
                    throw FtpServerException("Send: error #" + std::to_string(client.Data().LastError()));
                // Counts compressed output, while ReadPosition counts source bytes. That is why
                // the end test above uses ReadPosition and not TransferDone.
                session->TransferDone += static_cast<int64_t>(out);
                return;
            }
        } else if (got > 0 && (session->TransferSize == 0 ||
                               session->TransferStart + session->TransferDone < session->TransferSize)) {
            // Reached while the absolute position is below the size, or when the size is 0 and so
            // sets no limit. A file of 5000 bytes resumed at 1000 stops after 4000 sent bytes,
            // since 1000 + 4000 is no longer below 5000.
            if (!client.Data().Send(buffer, static_cast<size_t>(got)))
                throw FtpServerException("Send: error #" + std::to_string(client.Data().LastError()));
            session->TransferDone += got;
            return;
        }
        if (!client.EndOfData) {
            // Set before the close is posted, so further calls return at the top and the message
            // is posted once.
            client.EndOfData = true;
            PostClientMessage(WM_FTPSRV_CLOSE_DATA, client);
        }
    } catch (const std::exception& e) {
        FailTransfer(client, e.what());
    }
}

// ---- uploads ------------------------------------------------------------------------

void TFTPServer::WriteUploadBytes(TFtpCtrlSocket& client, const char* data, size_t count) {
    // Stores one piece of an upload and keeps the quota and TransferDone in line with what reached
    // the file. Called once per plain block, or from the inflater's callback with inflated bytes.
    // The stream must be open.
    if (count == 0) return;
    ftpServerClientClass* session = FtpSessionOf(client);
    ftpPermissions* accounts = AccountsOf(client);
    const bool quota = accounts && accounts->HasMaximumQuota(client.UserName);
    // The block is charged before it is written (uploads of the account on
    // other loops see it at once), and what a failing write (a full disk)
    // did not store is given back.
    if (quota && !accounts->ReserveUsage(client.UserName, static_cast<int64_t>(count)))
        throw FtpServerException("Quota exceeded");
    // The stored amount is taken from how far the position moved, because a write that throws does
    // not tell how much it managed.
    const int64_t before = client.DataStream->Position();
    // Corrects the reservation by a negative amount when the write fell short. If 65536 bytes were
    // reserved and 40960 stored, usage changes by -24576 and TransferDone grows by 40960.
    auto charge = [&](int64_t stored) {
        if (quota && stored < static_cast<int64_t>(count))
            accounts->AddUsage(client.UserName, stored - static_cast<int64_t>(count));
        if (session) session->TransferDone += stored;
    };
    try {
        client.DataStream->Write(data, static_cast<int64_t>(count));
    } catch (...) {
        // Settled before rethrowing, so the partial write is accounted for by the time the caller
        // fails the transfer.
        charge(client.DataStream->Position() - before);
        throw;
    }
    charge(client.DataStream->Position() - before);
}

void TFTPServer::ClientStorDataAvailable(TFtpCtrlSocket& client, int) {
    // Handles one block of an upload: pacing, receiving, opening the file at the first block, then
    // writing directly or through the inflater.
    ftpServerClientClass* session = FtpSessionOf(client);
    if (!session) return;
    if (session->ThrottlePaused || client.AbortingTransfer) return;
    try {
        // A pause leaves the data in the socket until the pacing timer
        // resumes the transfer.
        if (PauseForLimit(*session, session->MaxUploadRate)) return;
        const size_t want = session->MaxUploadRate != 0 ? static_cast<size_t>(client.RcvSize())
                                                        : static_cast<size_t>(kLargeBlock);
        if (blockBuffer_.size() < static_cast<size_t>(kLargeBlock)) blockBuffer_.resize(kLargeBlock);
        char* buffer = blockBuffer_.data();
        // Nothing received is not an error; the method just waits for the next event.
        const size_t got = client.Data().Receive(buffer, want);
        if (got == 0 || client.AbortingTransfer) return;
        TriggerStorDataAvailable(client, buffer, static_cast<int>(got), 0);
        // The trigger's listeners can abort the transfer, so the flag is tested again before the
        // file is created or changed.
        if (client.AbortingTransfer) return;
        if (!client.HasOpenedFile && !client.FilePath.empty() && !client.DataStream) {
            // A restart offset above 0 opens the existing file so that the bytes before the offset
            // survive; offset 0 creates the file.
            client.DataStream = std::make_unique<FtpFileStream>(
                client.FilePath,
                client.RestartPos > 0 ? FtpFileStream::Mode::WriteExisting : FtpFileStream::Mode::Create, true);
            client.DataStream->Seek(client.RestartPos);
            client.HasOpenedFile = true;
        }
        // Without a stream the received block is dropped.
        if (!client.DataStream) return;
        if (session->ModeZActive) {
            if (!session->InflateStream || !session->InflateStream->Ready())
                throw FtpServerException("MODE Z decompression is not available");
            // One received block can inflate to several pieces; each is charged to the quota and
            // written on its own, so a quota can run out in the middle of a block.
            session->InflateStream->Inflate(buffer, got, [this, &client](const char* data, size_t count) {
                WriteUploadBytes(client, data, count);
            });
        } else {
            WriteUploadBytes(client, buffer, got);
        }
    } catch (const std::exception& e) {
        FailTransfer(client, e.what());
    }
}

// ---- commands -------------------------------------------------------------------------

void TFTPServer::CommandRETR(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::RETR;
    client.HasOpenedFile = false;
    // Together with the cleared flag above, this makes ClientRetrSessionConnected open the new
    // file instead of going on with an earlier stream.
    client.DataStream.reset();
    if (ftpServerClientClass* session = FtpSessionOf(client)) {
        // A file download: a listing that never reached its data connection
        // lets go of its cache entry and kind here.
        if (session->CacheEntry && session->ServerThread) session->ServerThread->EndTransferCache(*session, true);
        session->ListingKind.clear();
    }
    client.FileName = SlashesToBackslashes(params);
    // Declared outside the try block because the catch chooses its answer by it: an exception
    // before the file was found gives 501 with the reason, a later one gives 598.
    bool exists = false;
    try {
        // The checked form is judged and opened (walked without links).
        std::string path = CheckedPathOf(BuildFilePath(client, client.Directory(), client.FileName), true);
        if (RefusedAsSpecialFile(path, params, answer)) return;
        bool allowed = true;
        TriggerValidateGet(client, path, allowed);
        exists = IsRegularFile(path);
        if (allowed && exists) {
            // Set before the sending starts, because the connect event reads FilePath to open the
            // source.
            client.FilePath = path;
            answer = "150 Opening data connection for " + params + ".";
            // A handler that sets this takes over the start: the 150 answer is still given, but
            // DoStartSendData is not called here.
            bool delayed = false;
            if (OnGetProcessing) OnGetProcessing(*this, client, delayed);
            if (!delayed) DoStartSendData(client);
        } else if (!exists) {
            answer = "550 File \"" + params + "\" not found.";
        } else {
            answer = "598 No credit or permission.";
        }
    } catch (const std::exception& e) {
        answer = exists ? std::string("598 No credit or permission.") : std::string("501 Cannot RETR. ") + e.what();
    }
}

void TFTPServer::CommandSTOR(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    ftpServerClientClass* session = FtpSessionOf(client);
    if (session) session->TransferDone = 0;
    client.CurCmdType = FtpCmd::STOR;
    client.FileName = params;
    client.HasOpenedFile = false;
    // ClientStorDataAvailable ignores data while this flag is set, so an earlier aborted transfer
    // would otherwise block the new upload.
    client.AbortingTransfer = false;
    client.TransferError = "Transfer Ok";
    try {
        std::string path = CheckedPathOf(BuildFilePath(client, client.Directory(), params), true);
        if (RefusedAsSpecialFile(path, params, answer)) return;
        bool allowed = true;
        TriggerValidatePut(client, path, allowed);
        if (allowed) {
            // The path must be in place before the data socket is prepared, since the file is
            // opened from it when the first block arrives.
            client.FilePath = path;
            PrepareStorDataSocket(client);
            answer = "150 Opening data connection for " + params + ".";
        } else {
            ftpPermissions* accounts = AccountsOf(client);
            if (accounts && accounts->HasMaximumQuota(client.UserName))
                answer = "520 Quota exceeded. Total usage " +
                         std::to_string(accounts->GetUsageQuota(client.UserName) / 1048576) + " MB.";
            else
                answer = "501 Permission denied for STOR.";
        }
    } catch (const std::exception& e) {
        answer = std::string("501 Cannot STOR. ") + e.what();
    }
}

void TFTPServer::CommandAPPE(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    ftpServerClientClass* session = FtpSessionOf(client);
    // Clears the previous transfer's count before any early return below can leave it standing.
    if (session) session->TransferDone = 0;
    client.CurCmdType = FtpCmd::APPE;
    client.FileName = SlashesToBackslashes(params);
    client.HasOpenedFile = false;
    client.AbortingTransfer = false;
    client.TransferError = "Transfer Ok";
    try {
        std::string path = CheckedPathOf(BuildFilePath(client, client.Directory(), client.FileName), true);
        if (RefusedAsSpecialFile(path, params, answer)) return;
        bool allowed = true;
        TriggerValidatePut(client, path, allowed);
        if (!allowed) {
            answer = "500 Cannot APPE.";
            return;
        }
        client.FilePath = path;
        // The offset is known before the data connection can deliver a byte.
        const int64_t offset = static_cast<int64_t>(std::min<uint64_t>(FileSizeOfPath(path), INT64_MAX));
        // The size is capped at INT64_MAX before the cast, so it cannot turn into a negative
        // offset. For a file of 5000 bytes the upload starts at offset 5000, behind the existing
        // content.
        client.SetRestartOffset(offset);
        PrepareStorDataSocket(client);
        answer = "150 APPE supported.  Ready to append file \"" + params + "\" at offset " + std::to_string(offset) +
                 ".";
    } catch (const std::exception&) {
        answer = "550 APPE failed.";
    }
}

void TFTPServer::CommandREST(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::REST;
    // Stays 0 unless the parameter is a valid, non-negative number. A faulty REST therefore also
    // cancels an earlier offset: after "REST 1000", "REST abc" answers 501 and leaves 0.
    int64_t offset = 0;
    const auto value = ParseInt64(params);
    if (!value) {
        answer = "501 Syntax error in parameter: '" + params + "' is not a valid integer value.";
    } else if (*value < 0) {
        answer = "501 Required byte offset parameter bad or missing.";
    } else {
        offset = *value;
        answer = "350 REST supported. Ready to resume at byte offset " + std::to_string(offset) + ".";
    }
    client.SetRestartOffset(offset);
}

void TFTPServer::CommandSIZE(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::SIZE;
    try {
        std::string path = BuildFilePath(client, client.Directory(), params);
        // Permission is asked before the file is looked for, so a refused client gets 598 whether
        // or not the file exists.
        bool allowed = true;
        TriggerValidateSize(client, path, allowed);
        if (!allowed) {
            answer = "598 No permission to get file size.";
            return;
        }
        ftpPermissions* accounts = AccountsOf(client);
        if (accounts && accounts->GetQuotaChoice()) ResolveDecoratedFile(path, true, true);
        if (params.empty())
            answer = "501 Syntax error in parameter.";
        else if (IsRegularFile(path))
            answer = "213 " + std::to_string(FileSizeOfPath(path));
        else
            answer = "550 Command failed: File not found..";
    } catch (const std::exception& e) {
        answer = std::string("550 Command failed: ") + e.what() + ".";
    }
}

void TFTPServer::CommandMODE(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    ftpServerClientClass* session = FtpSessionOf(client);
    const ftpServerThread* thread = session ? session->ServerThread : nullptr;
    // Without a session or server thread both settings count as true: MODE Z is enabled and the
    // LAN rule applies.
    const bool enabled = thread ? thread->ModeZEnabled() : true;
    const bool lanRule = thread ? thread->ModeZDisabledForLAN() : true;
    const bool current = session && session->ModeZActive;
    // The login state is passed in rather than tested here, so the decision and its reply come
    // from one place. The current mode goes in too, and the result replaces it whatever the reply
    // is.
    const ModeCommandResult result =
        DecideModeCommand(LoggedIn(client), params, enabled, lanRule, client.GetPeerAddr(), current);
    // The connect handlers create the compression streams from this flag, so the mode must be
    // settled before the data connection opens. Switched on later, it would leave the transfer
    // without a stream and make it fail.
    if (session) session->ModeZActive = result.modeZ;
    answer = result.reply;
}

}  // namespace tellar
