// FTP listings in the shared content cache. The listing check opens the
// entry of the listed folder for a session (read a complete listing, or fill
// a new one); the listing command reads the bytes or stores the listing it
// built; the server thread's transfer accounting ends the read or the write
// when the listing's data connection closes or the session ends
// (ftpServerThread::EndTransferCache). A listing that fails before it is sent,
// an MLST, and a new listing of the same session end the entry here.
//
// A listing's text depends on the account it was built for (its rights,
// virtual folders and the server's quota choice), so a listing entry is kept
// per server and account: its key is the folder joined with
// "<" + kind + "|" + server + "|" + account + "|FTPDirList>".
//
// Only listing entries are touched here: a session's file entry (a download)
// is left to the transfer code.
#pragma once

#include <string>

namespace tellar {

class fileCache;
class serverCache;
class ftpServerClientClass;
class TFtpCtrlSocket;

// The shared cache of the session's server, or null.
serverCache* FtpSessionCache(ftpServerClientClass& session);

// Whether the entry is an FTP listing.
bool IsFtpListingEntry(const fileCache& entry);
// The kind text of the session's listing entries (ListingKind, server and
// account).
std::string FtpListingEntryKind(ftpServerClientClass& session);

// The listing check's cache step. Ends a listing entry the session still
// holds; then, for an allowed listing of a folder (no argument, or one that
// ends with a separator) other than the home folder, opens the folder's
// entry: CacheMode -1 (read it), 1 (fill it) or 0 (no cache).
void OpenListingCacheEntry(ftpServerClientClass& session, const std::string& params, const std::string& folder,
                           bool allowed);
// The cache state of the session's listing: its CacheMode when it holds a
// listing entry, else 0.
int ListingCacheState(ftpServerClientClass& session);
// The bytes of a complete listing entry (state -1); false when there are none.
bool ReadListingFromCache(ftpServerClientClass& session, std::string& listing);
// Stores a listing just built into the entry being filled (state 1).
bool StoreListingInCache(ftpServerClientClass& session, const std::string& listing);
// Ends the session's use of its listing entry: the read, or the write (a
// failed fill drops the entry and invalidates the listing folder). The
// session then holds no listing entry and its cache state is 0.
void EndListingCacheUse(ftpServerClientClass& session, bool failed);

}  // namespace tellar
