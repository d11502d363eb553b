// The accepted body of one POST as a web connection reads it: collected
// whole (up to the domain's limit) for a script, or streamed through the
// multipart reader into a file of the folder the POST named. The upload's
// quota reservation is given back and its temporary file removed when the
// upload does not complete, whatever ends it.
#pragma once

#include <asio/steady_timer.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "engine/shared/Throttle.h"
#include "engine/web/server/MultipartUploadParser.h"
#include "engine/web/server/UploadFile.h"
#include "engine/web/site/HttpPerUserPermissions.h"

namespace tellar {

class httpDomainPermissions;

struct postedBody {
    ~postedBody();  // gives an unsettled reservation back

    // 0: an upload; 2 to 5: a script's body.
    int ScriptKind = 0;
    // Scripts: the most bytes the body may have.
    uint64_t Limit = 0;
    // Uploads: the folder the POST named (physical, trailing "/"), its URL
    // path and the user's rights there.
    std::string Folder;
    std::string UrlFolder;
    std::optional<perDirectoryPermissions> Rights;
    std::unique_ptr<multipartUploadParser> Parser;
    uploadFile File;
    // Set once the upload is answered: later bytes are read and dropped.
    bool Answered = false;
    // The failure to show, once one happened.
    std::string Error;

    // The quota reservation of the upload, charged to User of Domain.
    std::shared_ptr<httpDomainPermissions> Domain;
    std::string User;
    int64_t Reserved = 0;
    // Settles the reservation: the account is charged delta in its place.
    void Settle(int64_t charge);

    // Pacing of the reading by the upload limit.
    TSMThrottle Throttle;
    uint64_t Received = 0;
    std::unique_ptr<asio::steady_timer> Pause;
};

class httpServerClientClass;

// Sets the connection's accepted upload up: the multipart reader with the
// boundary of the request's Content-Type and the handlers that check the
// file name and write the file. False when the request is no multipart
// form.
bool PrepareUpload(httpServerClientClass& connection, postedBody& body);

}  // namespace tellar
