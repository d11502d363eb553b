// Reading the body of an accepted POST on the web connection: chunks of at
// most 8 KiB per turn, paced by the user's upload limit (reading pauses; the
// loop never sleeps). A script's body is collected up to the domain's limit;
// an upload is streamed through the multipart reader into a temporary file
// that replaces the target only once the closing delimiter has arrived.
#include "engine/web/server/ClientUploads.h"

#include <algorithm>
#include <cerrno>

#include "common/DecoratedFiles.h"
#include "common/TextHelpers.h"
#include "engine/web/http/HttpHelpers.h"
#include "engine/shared/ServerCache.h"
#include "engine/web/server/HttpServerClientClass.h"
#include "engine/web/server/HttpServerThread.h"
#include "engine/web/server/WebSrvDir.h"
#include "engine/web/site/HttpDomainPermissions.h"
#include "platform/DirectoryScanner.h"
#include "platform/FileSystem.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

constexpr size_t kChunk = 8192;

const char* kInvalidName = "File Upload Error: Invalid file name.";
const char* kNoOverwrite = "File Upload Error: No overwrite permission.";

// The file name a client sent, as the file it names in the folder: its last
// component (a client may send a whole path, with "\" or "/"); empty when
// nothing usable is left.
std::string UploadedName(const std::string& sent) {
    const size_t cut = sent.find_last_of("/\\");
    std::string name = cut == std::string::npos ? sent : sent.substr(cut + 1);
    if (name == "." || name == "..") return "";
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return "";
    return name;
}

}  // namespace

postedBody::~postedBody() {
    File.Discard();
    Settle(0);
}

void postedBody::Settle(int64_t charge) {
    if (!Domain || Reserved == 0) return;
    Domain->AddUsage(User, charge - Reserved);
    Reserved = 0;
}

bool PrepareUpload(httpServerClientClass& c, postedBody& body) {
    std::string boundary;
    if (!multipartUploadParser::BoundaryOf(c.Req().RequestContentType, boundary)) return false;
    body.Parser = std::make_unique<multipartUploadParser>(boundary);
    body.Parser->OnFilePart = [&c, &body](const std::string&, const std::string& sent) {
        const std::string name = UploadedName(sent);
        auto domain = c.Domain();
        if (name.empty() || !domain || !body.Rights || !body.Rights->Upload) {
            body.Error = kInvalidName;
            return false;
        }
        std::string target = body.Folder + name;
        if (domain->GetQuotaChoice()) target = DecorateFileName(target, c.UserName);
        // Nothing uploaded may become something the server runs.
        if (c.Host().WouldRunAsScript(target)) {
            body.Error = kInvalidName;
            return false;
        }
        FileFacts facts;
        if (ReadFileFacts(target, facts) == 0) {
            if (facts.isFolder) {
                body.Error = kInvalidName;
                return false;
            }
            if (!body.Rights->Delete) {
                body.Error = kNoOverwrite;
                return false;
            }
        }
        // The right is checked now; the file is put in place at the end,
        // without replacing what appeared meanwhile unless it may.
        const int err = body.File.Open(target, body.Rights->Delete);
        if (err != 0) {
            body.Error = "File Upload Error: " + std::to_string(err);
            return false;
        }
        return true;
    };
    body.Parser->OnFileData = [&body](const char* data, size_t size) {
        if (body.File.Write(data, size)) return true;
        body.Error = "File Upload Error: " + std::to_string(errno ? errno : EIO);
        return false;
    };
    return true;
}

int64_t httpServerClientClass::ComputeBodyLength() const { return RequestContentLength; }

std::string httpServerClientClass::RequestHeaderValue(std::string_view name) const {
    for (const std::string& line : Req().RequestHeader) {
        if (line.size() <= name.size() || line[name.size()] != ':') continue;
        if (!SameText(std::string_view(line).substr(0, name.size()), name)) continue;
        return TrimBlanks(std::string_view(line).substr(name.size() + 1));
    }
    return "";
}

bool httpServerClientClass::StorePostedChunk(const char* data, size_t size) {
    postedBody& body = *WebReq().Posted;
    if (body.ScriptKind != 0) {
        if (WebReq().ScriptBody.size() + size > body.Limit) return false;
        WebReq().ScriptBody.append(data, size);
        return true;
    }
    if (body.Answered) return true;  // read and dropped
    return body.Parser->Feed(data, size) != multipartUploadParser::Result::Error;
}

void httpServerClientClass::ReceivePostedData(int error) {
    MarkActivity();
    std::shared_ptr<postedBody> body = WebReq().Posted;
    if (!body || error != 0) {
        // Nothing to read it into: the connection drops the rest.
        AcceptPostedData = false;
        return;
    }
    if (body->Pause) return;  // pacing: the timer resumes the reading
    char chunk[kChunk];
    const size_t n = Receive(chunk, kChunk);
    if (n == 0 && BodyRemaining() > 0) return;
    const uint64_t before = body->Received;
    body->Received += n;
    std::weak_ptr<int> life = Alive();

    auto answerUpload = [&](const std::string& message) {
        body->Answered = true;
        body->File.Discard();
        if (serverCache* cache = host_.Cache()) {
            cache->InvalidateFolderListing(host_.ServerName(), DomainName, body->Folder);
            if (!body->File.Target().empty()) cache->InvalidatePath(body->File.Target());
        }
        if (!Socket().Connected()) return;
        Req().Document = body->Folder;
        THttpGetFlag flags = hgSendStream;
        host_.SendDirectoryListing(*this, flags, true, body->Rights, HtmlEscape(message));
        if (life.expired()) return;
        if (flags == hgSendStream) SendStream();
    };

    if (n > 0 && !StorePostedChunk(chunk, n)) {
        if (body->ScriptKind != 0) {
            // Over the domain's limit: the answer, and the connection closes.
            AcceptPostedData = false;
            WebReq().Posted.reset();
            WebReq().ScriptBody.clear();
            KeepAlive = false;
            AnswerPayloadTooLarge();
            return;
        }
        // The upload was refused: the answer goes now, the rest is dropped.
        AcceptPostedData = false;
        body->Settle(0);
        answerUpload(body->Error.empty() ? std::string(kInvalidName) : body->Error);
        return;
    }
    if (BodyRemaining() > 0) {
        if (UploadLimit != 0 && Loop().Accepting()) {
            const int64_t pause = body->Throttle.Delay(static_cast<int64_t>(before), UploadLimit, true);
            if (pause > 0) {
                Socket().PauseReading();
                body->Pause = std::make_unique<asio::steady_timer>(Loop().Context());
                body->Pause->expires_after(std::chrono::milliseconds(pause));
                body->Pause->async_wait([this, life, body](const std::error_code& ec) {
                    if (ec || life.expired()) return;
                    body->Pause.reset();
                    Socket().ResumeReading();
                });
            }
        }
        return;
    }

    // The whole body is in.
    AcceptPostedData = false;
    if (body->ScriptKind != 0) {
        WebReq().Posted.reset();
        SendDocument(THttpSendType::httpSendDoc);  // runs the script with ScriptBody
        return;
    }
    if (body->Answered) return;
    std::string message;
    if (body->Parser->State() != multipartUploadParser::Result::Done || !body->Parser->FileComplete() ||
        !body->File.IsOpen()) {
        body->Settle(0);
        message = body->Error.empty() ? std::string(kInvalidName) : body->Error;
    } else {
        uint64_t replaced = 0;
        const uint64_t stored = body->File.Written();
        const int err = body->File.Commit(replaced);
        if (err != 0) {
            body->Settle(0);
            message = err == EEXIST ? std::string(kNoOverwrite) : "File Upload Error: " + std::to_string(err);
        } else {
            body->Settle(static_cast<int64_t>(stored) - static_cast<int64_t>(replaced));
            message = "File Uploaded: " + LastPathComponent(body->File.Target());
        }
    }
    answerUpload(message);
}

void httpServerClientClass::AnswerPayloadTooLarge() {
    const std::string page = std::string("<HTML><HEAD>") + kHtmlCharsetMeta +
            "<TITLE>413 Payload Too Large</TITLE></HEAD><BODY><H1>413 Payload Too "
                             "Large</H1>The request's body is larger than this server takes.<P></BODY></HTML>\r\n";
    KeepAlive = false;
    WebReq().LogStatus = "413";
    SendHeader(Req().Version + " 413 Payload Too Large\r\nContent-Length: " + std::to_string(page.size()) +
               "\r\nContent-Type: " + kHtmlContentType + "\r\n" + ConnectionLine() + DateLine() + "\r\n");
    Req().DocStream = std::make_unique<MemoryStream>(page);
    SendStream();
}

}  // namespace tellar
