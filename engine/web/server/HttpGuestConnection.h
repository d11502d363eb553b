// The connection the web listeners serve with until the web server's own
// request handling is in place: a request is answered from the document
// folder (the home folder of the domain "Default") only where that domain
// gives "Guest" the right it needs: Download for a file, List for a folder.
// Everything else gets the authentication challenge. No account is checked,
// nothing is written.
#pragma once

#include "engine/web/http/WebConnection.h"

namespace tellar {

class httpServerPermissions;

class httpGuestConnection : public TWebConnection {
public:
    httpGuestConnection(TCustomWSocketMTServer& owner, EventLoop& loop, httpServerPermissions& config);

protected:
    void AuthCheckAuthenticated() override;

private:
    httpServerPermissions& config_;
};

}  // namespace tellar
