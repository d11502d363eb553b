// The listing commands of the program's FTP server component: LIST, NLST and
// MLSD (through CommandDirectory, with the listing cache; built on the
// server's listing worker when it has one) and MLST.
#include "engine/ftp/server/FtpServerComponent.h"

#include <memory>
#include <new>

#include "common/DecoratedFiles.h"
#include "common/TextHelpers.h"
#include "engine/ftp/server/DirectoryListings.h"
#include "engine/ftp/server/FtpListingCache.h"
#include "engine/ftp/protocol/FtpExceptions.h"
#include "engine/ftp/accounts/FtpPermissions.h"
#include "engine/ftp/server/FtpServerClientClass.h"
#include "platform/DirectoryScanner.h"
#include "platform/FileSystem.h"

namespace tellar {

namespace {

// Gathers what BuildListing needs from the session, so that a job on the worker does not have to
// touch the client. Accounts keeps its default when there is no session.
FtpListingAccount ListingAccountOf(TFtpCtrlSocket& client) {
    FtpListingAccount account;
    if (ftpServerClientClass* session = FtpSessionOf(client)) account.Accounts = session->Accounts;
    account.UserName = client.UserName;
    account.HomeDir = client.HomeDir;
    return account;
}

}  // namespace

// A listing comes from the cache, from the worker or from a build on this thread. The first and
// last end in ListingReady, which gives the answer; the worker path leaves answer unset and
// replies later through FinishListingAway.
void TFTPServer::CommandDirectory(TFtpCtrlSocket& client, std::string&, std::string& params,
                                  std::string& answer, int kind) {
    ftpServerClientClass* session = FtpSessionOf(client);
    try {
        client.DataStream.reset();
        client.HasOpenedFile = false;
        if (!params.empty() && params.front() == '-') params.clear();  // listing options
        std::string path = BuildFilePath(client, client.Directory(), params);
        bool allowed = true;
        // A refusal does not end the command here: allowed is passed on to BuildListing.
        TriggerListDirectoryCheck(client, params, static_cast<uint8_t>(kind), allowed, path);
        params = SlashesToBackslashes(params);

        auto listing = std::make_unique<FtpMemoryStream>();
        // By its use here, -1 means the session reads a cached listing and 1 that it is to store
        // the one it builds.
        const int state = session ? ListingCacheState(*session) : 0;
        bool served = false;
        if (state == -1) {
            served = ReadListingFromCache(*session, listing->Data());
            if (!served) {
                // Nothing usable in the entry: the read ends, the listing is built.
                EndListingCacheUse(*session, false);
                // A read that failed may have left part of a listing behind, and the build must
                // start from an empty buffer.
                listing->Data().clear();
            }
        }
        if (!served && listingWorker_) {
            BuildListingAway(client, params, path, kind, allowed);
            return;
        }
        if (!served) BuildListing(ListingAccountOf(client), params, path, kind, allowed, listing->Data());
        // The last argument is true only for a fresh listing, so one that came from the cache is
        // not stored again.
        answer = ListingReady(client, std::move(listing), !served);
    } catch (const std::exception& e) {
        answer = ListingFailed(client, e.what());
    }
}

std::string TFTPServer::ListingReady(TFtpCtrlSocket& client, std::unique_ptr<FtpMemoryStream> listing, bool built) {
    ftpServerClientClass* session = FtpSessionOf(client);
    // Storing comes first, while this function still owns the stream. If it fails, the cache use
    // is ended and the client still gets its listing.
    if (built && session && ListingCacheState(*session) == 1 && !StoreListingInCache(*session, listing->Data()))
        EndListingCacheUse(*session, true);
    // Sending has to begin at the first byte. The stream, the open flag and the read position are
    // all set before StartSendData.
    listing->Seek(0);
    client.DataStream = std::move(listing);
    client.HasOpenedFile = true;
    if (session) session->ReadPosition = 0;
    client.FilePath.clear();
    StartSendData(client);
    return "150 Opening data connection for folder list.";
}

// Clears the transfer state and ends the cache use, whichever step failed. The reason "Out of
// memory" becomes "451 Out of memory.".
std::string TFTPServer::ListingFailed(TFtpCtrlSocket& client, const std::string& reason) {
    client.DataStream.reset();
    client.HasOpenedFile = false;
    if (ftpServerClientClass* session = FtpSessionOf(client)) EndListingCacheUse(*session, true);
    return "451 " + reason + ".";
}

void TFTPServer::BuildListingAway(TFtpCtrlSocket& client, const std::string& params, const std::string& path,
                                  int kind, bool allowed) {
    // The session reads no command until its listing has gone out (or
    // failed): what it sent meanwhile waits, in order.
    client.PauseInput();
    client.ReplyDeferred = true;
    // The session may end while the worker builds, so the job carries its number and not a
    // reference to it.
    const uint32_t id = client.ID;
    EventLoop& home = Loop();
    // Lets the task posted back to the loop see that the server object is gone before it calls a
    // member.
    std::weak_ptr<bool> alive = alive_;
    auto job = [this, &home, alive, id, account = ListingAccountOf(client), params, path, kind, allowed] {
        // The shared pointer keeps the inner lambda copyable, which a directly captured unique_ptr
        // would prevent.
        auto listing = std::make_shared<std::unique_ptr<FtpMemoryStream>>(std::make_unique<FtpMemoryStream>());
        std::string error;
        try {
            BuildListing(account, params, path, kind, allowed, (*listing)->Data());
        } catch (const std::bad_alloc&) {
            error = "Out of memory";
        } catch (const std::exception& e) {
            error = e.what();
        }
        // A loop that has ended drops the task: its sessions are gone.
        home.Post([this, alive, id, listing, error] {
            if (alive.expired()) return;
            FinishListingAway(id, std::move(*listing), error);
        });
    };
    // When the worker refuses the job, the failure also goes through the loop, so the answer and
    // the resumed input take the same path as for a finished listing.
    if (!listingWorker_->Post(std::move(job)))
        home.Post([this, alive, id] {
            if (!alive.expired()) FinishListingAway(id, nullptr, "Server is stopping");
        });
}

void TFTPServer::FinishListingAway(uint32_t clientId, std::unique_ptr<FtpMemoryStream> listing,
                                   const std::string& error) {
    TFtpCtrlSocket* client = FindClientById(clientId);
    if (!client) return;  // the session ended meanwhile
    std::string answer;
    try {
        // A missing listing counts as a failure even without an error text, so ListingReady does
        // not receive a null stream.
        if (!error.empty() || !listing) throw FtpServerException(error);
        answer = ListingReady(*client, std::move(listing), true);
    } catch (const std::exception& e) {
        answer = ListingFailed(*client, e.what());
    }
    SendAnswer(*client, answer);
    // Matches the PauseInput in BuildListingAway and comes after the answer, on success and on
    // failure alike. Without it the session would read no further command.
    client->ResumeInput();
}

void TFTPServer::CommandMLST(TFtpCtrlSocket& client, std::string&, std::string& params, std::string& answer) {
    if (!LoggedIn(client)) {
        answer = kLoginFirst;
        return;
    }
    client.CurCmdType = FtpCmd::MLST;
    ftpServerClientClass* session = FtpSessionOf(client);
    const FtpListingAccount account = ListingAccountOf(client);
    std::string p = BuildFilePath(client, client.Directory(), params);
    const std::string a = SlashesToBackslashes(params);
    // The check gets its own copy, since the unchanged text in a is still needed to find the alias
    // marker and the form of the path.
    std::string checked = a;
    bool allowed = true;
    TriggerListDirectoryCheck(client, checked, 2, allowed, p);
    // MLST answers on the control connection: no listing entry is held.
    if (session) EndListingCacheUse(*session, true);
    if (!allowed || p.empty()) {
        answer = "501 Permission denied.";
        return;
    }
    const std::string notFound = "550 \"" + params + "\": no such file or folder.";
    ftpPermissions* store = account.Accounts;
    // An empty p has been refused above, so p.back() is defined here and below.
    if (store && store->GetQuotaChoice() && p.back() != '/') ResolveDecoratedFile(p, true, true);

    std::string line;
    // An alias is named by ">" and its label: "/pub/>Music" becomes "\pub\>Music", the marker is
    // at 5 and the pattern is "Music". The branch is taken only if the path maps to a virtual path
    // of this user.
    const size_t marker = a.find('>');
    if (marker != std::string::npos && a.back() != '\\' && store &&
        !store->PhysicalToVirtualPath(client.UserName, WithTrailingSlash(p)).empty()) {
        const std::string pattern = a.substr(marker + 1);
        auto aliases = store->GetAliasList(client.UserName);
        if (aliases) {
            for (const aliasData& alias : *aliases) {
                // The label is matched as a wildcard, and the first alias that fits gives the
                // single line of the answer.
                if (!MatchWildcard(pattern, alias.Label())) continue;
                FtpSearchRecord record = RecordOfPath(alias.PhysicalPath, ">" + alias.Label());
                line = FormatFactLine(record, ">" + alias.Label(), true, alias.PhysicalPath, account, false);
                break;
            }
        }
        // Covers both a user without an alias list and a pattern that no label matches.
        if (line.empty()) {
            answer = notFound;
            return;
        }
    } else {
        // A link shows the facts of what it leads to only when that lies in
        // the account's folders, as the listings judge it; a file it leads
        // to has the rights of its own folder.
        const std::string plain = WithoutTrailingSlash(p);
        FileFacts facts;
        // A path whose facts cannot be read is not refused here; it goes on to the search below
        // and can end as not found.
        if (ReadFileFacts(plain, facts) == 0 && facts.isSymlink && LinkRightsFolder(account, plain, facts).empty()) {
            answer = "501 Permission denied.";
            return;
        }
        const bool folderPattern = (a.empty() || a.back() == '\\' || p.back() == '/') && IsExistingFolder(p);
        if (folderPattern) {
            // A folder itself: its own "." entry.
            const std::string folder = WithTrailingSlash(p);
            FtpSearchRecord record = RecordOfPath(folder, ".");
            line = FormatFactLine(record, "", true, folder, account, false);
        } else {
            std::vector<FtpSearchRecord> found = SearchPattern(p);
            // Filtering comes before the empty test, so an entry that is dropped here gets the
            // same answer as one that does not exist.
            KeepReachableLinks(account, FolderOfPath(p, '/'), found);
            if (found.empty()) {
                answer = notFound;
                return;
            }
            const FtpSearchRecord& first = found.front();
            line = FormatFactLine(first, "", first.IsFolder(), p, account, false);
        }
    }
    // A multi-line reply: "250-" opens it, the fact line is set off by one space, and "250 " with
    // a space closes it.
    answer = "250-Listing " + params + "\r\n " + line + "\r\n250 END";
}

}  // namespace tellar
