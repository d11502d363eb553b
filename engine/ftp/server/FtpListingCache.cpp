/*
 * Lets a session take a folder listing from the shared cache or put a new one there. Opening
 * chooses the entry and leaves a mode in the session; reading works only in mode -1 and storing
 * only in mode 1, and ending releases the entry. The session's entry and mode also serve file
 * transfers, so the key's mark is tested before an entry is used as a listing.
 */
#include "engine/ftp/server/FtpListingCache.h"

#include <vector>

#include "common/TextHelpers.h"
#include "engine/ftp/accounts/FtpPermissions.h"
#include "engine/ftp/server/FtpServerClientClass.h"
#include "engine/ftp/server/FtpServerThread.h"
#include "engine/ftp/protocol/FtpTypes.h"
#include "engine/shared/FileCache.h"
#include "engine/shared/ServerCache.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

constexpr const char kListingMark[] = "|FTPDirList>";

}  // namespace

serverCache* FtpSessionCache(ftpServerClientClass& session) {
    return session.ServerThread ? session.ServerThread->Cache() : nullptr;
}

bool IsFtpListingEntry(const fileCache& entry) {
    return entry.GetKey().find(kListingMark) != std::string::npos;
}

std::string FtpListingEntryKind(ftpServerClientClass& session) {
    // Without accounts the server part is empty, but the separators stay, so the parts keep their
    // places.
    const std::string server = session.Accounts ? session.Accounts->ServerName() : std::string();
    // Lower case lets Ann and ann share one entry.
    return session.ListingKind + "|" + server + "|" + LowerAscii(ftpPermissions::NormalizeUserName(session.UserName));
}

int ListingCacheState(ftpServerClientClass& session) {
    if (!session.CacheEntry || !IsFtpListingEntry(*session.CacheEntry)) return 0;
    return session.CacheMode;
}

void EndListingCacheUse(ftpServerClientClass& session, bool failed) {
    if (!session.CacheEntry || !IsFtpListingEntry(*session.CacheEntry)) return;
    if (session.ServerThread) {
        session.ServerThread->EndTransferCache(session, failed);
    } else {
        // No server thread means no transfer accounting to inform, so the session's hold is simply
        // dropped.
        session.CacheEntry.reset();
        session.CacheMode = 0;
    }
}

void OpenListingCacheEntry(ftpServerClientClass& session, const std::string& params, const std::string& folder,
                           bool allowed) {
    // Ended as failed, so that a listing left half filled is not kept as a complete one.
    EndListingCacheUse(session, true);
    // A file entry still held belongs to a transfer: the listing goes
    // without the cache rather than take it over.
    if (session.CacheEntry) return;
    session.CacheMode = 0;
    if (!session.ServerThread || !FtpSessionCache(session) || !allowed || session.CurCmdType == FtpCmd::MLST) return;
    // An argument such as "docs/" names a whole folder. One such as "*.txt" may select only part
    // of it, and its listing must not be stored as the folder's.
    const bool slashEnded = !params.empty() && (params.back() == '/' || params.back() == '\\');
    if (!slashEnded && !params.empty()) return;
    std::string path = folder.empty() || folder == "\\" || folder == "/" ? session.HomeDir : folder;
    if (WithTrailingSlash(path) == WithTrailingSlash(session.HomeDir)) return;  // the home listing shows the aliases
    // "<" in the folder would end the key's path part early.
    if (path.find('<') != std::string::npos) return;

    std::vector<std::string> aliasFolders;
    // The exact home path has already returned above, so this holds only for a spelling that
    // differs in case, such as /srv/FTP for /srv/ftp. The alias folders then go along with the
    // opening.
    const bool homeInOtherCase = SameText(WithTrailingSlash(path), WithTrailingSlash(session.HomeDir));
    if (homeInOtherCase && session.Accounts) {
        if (auto aliases = session.Accounts->GetAliasList(session.UserName))
            for (const aliasData& alias : *aliases) aliasFolders.push_back(alias.PhysicalPath);
    }
    session.ServerThread->OpenCacheEntry(WithTrailingSlash(path), session, FtpListingEntryKind(session),
                                         homeInOtherCase ? &aliasFolders : nullptr);
    if (session.CacheEntry && !IsFtpListingEntry(*session.CacheEntry)) {
        // Never a listing's bytes into a file's entry.
        session.ServerThread->EndTransferCache(session, false);
    }
}

bool ReadListingFromCache(ftpServerClientClass& session, std::string& listing) {
    if (ListingCacheState(session) != -1) return false;
    const int64_t size = session.CacheEntry->StreamSize();
    if (size <= 0) return false;
    listing.resize(static_cast<size_t>(size));
    const size_t got = session.CacheEntry->ReadAt(0, listing.data(), listing.size());
    listing.resize(got);
    // A short read counts as no listing. The text may then hold partial bytes, so the caller must
    // use it only when the result is true.
    return got == static_cast<size_t>(size);
}

bool StoreListingInCache(ftpServerClientClass& session, const std::string& listing) {
    if (ListingCacheState(session) != 1) return false;
    fileCache& entry = *session.CacheEntry;
    // The size is fixed before the bytes are written. For an empty listing that is all there is to
    // do; reading it later returns false, because a size of 0 is no hit.
    if (!entry.SetStreamSize(static_cast<int64_t>(listing.size()))) return false;
    return listing.empty() || entry.WriteAt(0, listing.data(), listing.size());
}

}  // namespace tellar
