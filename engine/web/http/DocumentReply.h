// The one writer of answer bodies and document answers of an HTTP
// connection. Every connection owns one; every answer with a body leaves
// through it: files, shared cache entries and memory (streams, built pages,
// gzip members, script output).
//
// A document answer (AnswerDocument) decides from what the connection's
// owner gives it: the conditional headers ("not modified", "precondition
// failed"), one byte range (several give the whole document, or one
// multipart body where the owner asks for it), gzip by the owner's level and
// limit, and the header; then it sends the body.
//
// Bodies: a file goes out through the system (sendfile) when the socket is
// plain, nothing paces the answer and no cache entry is filled from it, its
// header leaving with the first block. Everything else goes out in large
// blocks, each read straight into the buffer the socket then takes over (the
// header shares the first block's buffer), paced by the download limit when
// there is one. A source that gives less than its length promised ends the
// connection (the owner hears of it through BodyShrank).
//
// Everything runs on the connection's loop.
#pragma once

#include <asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/FileHandles.h"
#include "platform/Streams.h"

namespace tellar {

class THttpMTConnection;
class THttpRangeList;
class fileCache;
class TSMThrottle;

// What the owner knows of one document answer. The texts are views of the
// owner's own, which outlive the call of AnswerDocument.
struct TDocumentAnswer {
    std::string_view contentType;
    // The document's size and last write (seconds since 1970 UTC, 0: none),
    // taken from the bytes that will be sent (the entry, or the open file).
    int64_t total = 0;
    int64_t modifiedSeconds = 0;
    // The source: a shared cache entry that is read (with fromEntry), else
    // the writer's own open file (File()), which fills the entry when
    // fillEntry is set.
    std::shared_ptr<fileCache> entry;
    bool fromEntry = false;
    bool fillEntry = false;
    // The client's conditions ("" when not sent) and ranges.
    std::string_view ifModifiedSince, ifUnmodifiedSince, ifRange;
    const THttpRangeList* ranges = nullptr;
    // Several ranges: one multipart/byteranges body of the file at path
    // (else the whole document).
    bool multipartRanges = false;
    std::string path;
    // Gzip: the level of the document's type (0: never), the size above
    // which it is not compressed, whether the client takes gzip.
    int gzipLevel = 0;
    int64_t gzipMaxSize = 0;
    bool clientTakesGzip = false;
    // "Accept-Ranges: bytes" on a whole answer.
    bool acceptRanges = false;
    bool head = false;
};

// What a document answer did.
struct TDocumentOutcome {
    int status = 200;        // 200, 206, 304, 412, 416
    bool gzip = false;       // the body is a gzip member
    uint64_t bodyLength = 0; // body bytes sent (0 for HEAD)
};

class TDocumentReply {
public:
    explicit TDocumentReply(THttpMTConnection& connection);
    ~TDocumentReply();
    TDocumentReply(const TDocumentReply&) = delete;
    TDocumentReply& operator=(const TDocumentReply&) = delete;

    // The file a document answer is sent from (the owner opens it).
    SendableFile& File() { return file_; }
    // The pacing of the next bodies: bytes per second (0: none) and the
    // limiter that measures them (may be null: then none).
    void SetPacing(int64_t limit, TSMThrottle* throttle) {
        limit_ = limit;
        throttle_ = throttle;
    }

    // The answer of the document: header and body (none for HEAD).
    TDocumentOutcome AnswerDocument(const TDocumentAnswer& answer);

    // A body behind the header the connection has queued (SendHeader):
    // length bytes from start of the open file, of the entry, or of the
    // bytes or stream. No length: only the header goes, and the request
    // ends once it has.
    void SendFileBody(int64_t start, int64_t length, std::shared_ptr<fileCache> fillEntry = nullptr);
    void SendEntryBody(std::shared_ptr<fileCache> entry, int64_t start, int64_t length);
    void SendMemoryBody(std::string bytes);
    void SendStreamBody(std::unique_ptr<Stream> stream);

    // A body is under way.
    bool Sending() const { return source_ != Source::None; }
    // The socket took what was queued: the next block (while Sending).
    void Continue();
    // Stops a body under way and lets its source go.
    void Reset();
    // No body is under way: the block buffer's room goes back (a connection
    // waiting idle for its next request).
    void ReleaseIdleRoom();
    // Stops what is under way and forgets the pacing and the last answer's
    // runs: the writer waits, its buffers' room kept, to serve another
    // connection (Rebind) of the same thread.
    void Park();
    void Rebind(THttpMTConnection& connection) { c_ = &connection; }

    // The end of the run a system send of the file promised (0: none), to
    // tell a file that shrank while the system sent it.
    int64_t SystemSendEnd() const { return systemSendEnd_; }
    void ForgetSystemSend() { systemSendEnd_ = 0; }
    // The run of the filled entry this answer wrote (start -1: none).
    int64_t CacheWriteStart() const { return cacheWriteStart_; }
    int64_t CacheWriteEnd() const { return cacheWriteEnd_; }
    void ForgetCacheWrite() {
        cacheWriteStart_ = -1;
        cacheWriteEnd_ = 0;
    }

private:
    enum class Source { None, File, Entry, Memory, Stream };
    void Start(Source source, int64_t start, int64_t length);
    // The header, then length bytes of fd from start sent by the system;
    // fd is the socket's from here on unless owner keeps it open (a memory
    // file), else it is a file of the disk, watched for shrinking.
    void SendBySystem(int fd, int64_t start, int64_t length, std::shared_ptr<const void> owner);
    void SendNextBlock();
    void SendBlockNow();
    bool ReadWhole(const TDocumentAnswer& answer, std::string& whole);
    void NoteCacheWrite(int64_t position, int64_t count);

    THttpMTConnection* c_;
    SendableFile file_;
    std::shared_ptr<fileCache> entry_;      // read (Entry) or filled (File)
    std::string memory_;                    // Memory
    std::unique_ptr<Stream> stream_;        // Stream
    Source source_ = Source::None;
    int64_t position_ = 0, left_ = 0;
    std::string block_;
    int64_t limit_ = 0;
    TSMThrottle* throttle_ = nullptr;
    bool pauseTaken_ = false;
    bool pauseArmed_ = false;
    std::unique_ptr<asio::steady_timer> pauseTimer_;
    std::chrono::steady_clock::time_point started_{};
    int64_t systemSendEnd_ = 0;
    int64_t cacheWriteStart_ = -1, cacheWriteEnd_ = 0;
};

}  // namespace tellar
