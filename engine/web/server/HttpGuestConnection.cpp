/*
 * Decides whether a request may be answered without an account, by asking the domain "Default"
 * what "Guest" may do with the document, and leaves the answer in Authenticated.
 */
#include "engine/web/server/HttpGuestConnection.h"

#include "engine/web/server/HttpServerPermissions.h"
#include "engine/web/http/HttpHelpers.h"

namespace tellar {

httpGuestConnection::httpGuestConnection(TCustomWSocketMTServer& owner, EventLoop& loop,
                                         httpServerPermissions& config)
    : TWebConnection(owner, loop), config_(config) {}

void httpGuestConnection::AuthCheckAuthenticated() {
    // Cleared first, so that each early return below leaves the request refused.
    Authenticated = false;
    httpServerPermissions::Domain domain = config_.GetDomain("Default");
    if (!domain || Document.empty()) return;
    if (!domain->CheckAuthorization("Guest", "", Document)) return;
    auto rights = domain->GetVerifiedPermissions(Document, "Guest");
    if (!rights) return;
    Authenticated = IsDirectory(Document) ? rights->List != 0 : rights->Download != 0;
}

}  // namespace tellar
