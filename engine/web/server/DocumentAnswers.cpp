// The answers of a web connection that carry a document: the file itself
// (from the shared cache or the disk), a part of it, a gzip member of it,
// "not modified" and the precondition and range refusals; and the sending of
// their bodies, paced by the user's download limit.
//
// A plain file without TLS, pacing, compression or cache filling goes out
// through the system (sendfile), its header leaving with the first block.
// Everything else is sent in large blocks, each read straight into the buffer
// that the socket then takes over; the header shares the first block's
// buffer.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

#include "common/HeaderMerge.h"
#include "engine/shared/FileCache.h"
#include "engine/shared/ServerCache.h"
#include "engine/shared/Throttle.h"
#include "engine/web/http/DocumentConditions.h"
#include "engine/web/http/GzipBuffer.h"
#include "engine/web/http/HttpDates.h"
#include "engine/web/server/HttpServerClientClass.h"
#include "engine/web/server/HttpServerThread.h"
#include "engine/web/site/HttpDomainPermissions.h"
#include "platform/SystemLog.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

// Blocks of answers that are read and sent by us: large, so that a transfer
// costs few reads, sends and events.
constexpr int64_t kBlock = 256 * 1024;

// Paced answers go out in blocks of about a quarter second at the limit, so
// that the pauses between them stay short.
int64_t BlockFor(int64_t limit) {
    if (limit <= 0) return kBlock;
    return std::clamp<int64_t>(limit / 4, 4096, kBlock);
}

std::string LastModifiedLine(int64_t seconds) {
    if (seconds <= 0) return "";
    // The same few files are asked for again and again: each thread keeps
    // the line it made last.
    thread_local int64_t madeFor = 0;
    thread_local std::string line;
    if (seconds != madeFor) {
        line = "Last-Modified: " + RFC1123_Date(UnixToDateTime(seconds)) + " GMT\r\n";
        madeFor = seconds;
    }
    return line;
}

int LevelNumber(const std::string& text) {
    if (text.empty()) return 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    return end && *end == '\0' ? static_cast<int>(value) : 0;
}

}  // namespace

void httpServerClientClass::ReadConditionalHeaders() {
    IfModifiedSince.clear();
    IfUnmodifiedSince.clear();
    IfRange.clear();
    for (const std::string& line : RequestHeader) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = LowerAscii(line.substr(0, colon));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
        if (name == "if-modified-since")
            IfModifiedSince = value;
        else if (name == "if-unmodified-since")
            IfUnmodifiedSince = value;
        else if (name == "if-range")
            IfRange = value;
    }
}

std::string httpServerClientClass::EncodingLines(bool negotiated, bool gzip) {
    std::string lines;
    if (negotiated) lines += "Vary: Accept-Encoding\r\n";
    if (gzip) lines += "Content-Encoding: gzip\r\n";
    return lines;
}

void httpServerClientClass::SendResponseHeader(const std::string& header) {
    if (ScriptKind == 2 || ScriptKind == 3) {
        // The built header's status line goes in front; the script's own
        // lines keep their values.
        std::string merged = ExtraResponseHeader;
        MergeHeaderBlock(header, merged, false, false, true, false);
        if (merged.size() < 2 || merged.compare(merged.size() - 2, 2, "\r\n") != 0) merged += "\r\n";
        SendHeader(merged + "\r\n");
        return;
    }
    SendHeader(header);
}

size_t httpServerClientClass::CompressStreamRange(const std::string& data, int64_t offset, int64_t count) {
    CompressedData.clear();
    if (CacheState == 1 && CacheEntry && !data.empty()) {
        // The cache keeps the document itself, not the member.
        if (CacheEntry->WriteAt(0, data.data(), data.size())) {
            cacheWriteStart_ = 0;
            cacheWriteEnd_ = static_cast<int64_t>(data.size());
        }
    }
    offset = std::clamp<int64_t>(offset, 0, static_cast<int64_t>(data.size()));
    count = std::clamp<int64_t>(count, 0, static_cast<int64_t>(data.size()) - offset);
    GzipBuffer member(data.data() + offset, count);
    if (!member.Ok()) return 0;
    CompressedData = member.Take();
    return CompressedData.size();
}

void httpServerClientClass::FreeCompressedData() {
    CompressedData.clear();
    CompressedData.shrink_to_fit();
}

// ---------------------------------------------------------------- the answer

void httpServerClientClass::SendDocument(THttpSendType sendType) {
    // The GET handler has told scripts apart already when it opened the
    // cache; other callers (a script's POST) may have set the kind.
    const bool script = (ScriptKind >= 2 && ScriptKind <= 5) || (!ScriptKindChecked && DetectScriptKind());
    if (script) {
        EndCacheUse();  // a script's output is never cached
        SendScriptAnswer(sendType == THttpSendType::httpSendHead);
        return;
    }
    answerStarted_ = true;
    DocStream.reset();
    FreeCompressedData();
    const bool head = sendType == THttpSendType::httpSendHead;
    DocContentType = GetMimeType(Document);

    // The document: its size and time from the cache entry, else from the
    // open file (so both belong to the bytes that will be sent).
    int64_t total = 0;
    int64_t seconds = 0;
    const bool fromEntry = CacheState == -1 && CacheEntry;
    if (fromEntry) {
        total = CacheEntry->StreamSize();
        seconds = DateTimeToUnix(CachedEntryDate);
    } else {
        // The checked path itself: a link put on its way since gives 404.
        const int error = docFile_.Open(Document, !EngineDocument);
        if (error != 0) {
            // Gone (or not a regular file) since the handler looked.
            EndCacheUse();
            Answer404();
            return;
        }
        total = docFile_.Size();
        seconds = docFile_.ModifiedUnix();
    }

    // Gzip: the domain's table gives the document a level above 0 and it is
    // not larger than the domain's limit; then the answer depends on the
    // client's Accept-Encoding (not modified answers included).
    const int level = LevelNumber(GetCompressionLevel(Document));
    const int64_t maxSize = domain_ ? domain_->Parameters().GetCompressionMaxSize() : 0;
    const bool negotiated = level > 0 && total > 0 && total <= maxSize;

    if (ScriptKind == 0 || ScriptKind == 1) {
        const ConditionalResult condition = EvaluateConditions(IfModifiedSince, IfUnmodifiedSince, seconds);
        if (condition != ConditionalResult::Send) {
            docFile_.Close();
            const bool notModified = condition == ConditionalResult::NotModified;
            LogStatus = notModified ? "304" : "412";
            std::string h = Version + (notModified ? " 304 Not Modified\r\n" : " 412 Precondition Failed\r\n");
            if (notModified) h += EncodingLines(negotiated, false);
            if (!notModified) h += "Content-Length: 0\r\n";
            h += "Content-Type: " + DocContentType + "\r\n" + ConnectionLine() + DateLine() +
                 LastModifiedLine(seconds) + "\r\n";
            SendResponseHeader(h);
            BytesToSend = 0;
            TWebConnection::SendStream();
            return;
        }
    }

    // A range of a document that changed since the client's copy would
    // splice old and new bytes: it gets the whole document instead.
    RangeChoice range;
    range.length = total;
    if (RangeStillValid(IfRange, seconds)) range = ChooseRange(RangeList, total);
    if (range.kind == RangeChoice::Unsatisfiable) {
        docFile_.Close();
        LogStatus = "416";
        SendResponseHeader(Version + " 416 Range Not Satisfiable\r\nContent-Range: bytes " +
                           UnsatisfiedContentRange(total) + "\r\nContent-Length: 0\r\nContent-Type: " +
                           DocContentType + "\r\n" + ConnectionLine() + DateLine() + "\r\n");
        BytesToSend = 0;
        TWebConnection::SendStream();
        return;
    }
    const bool partial = range.kind == RangeChoice::Part;

    // Parts of a document are never compressed. A HEAD compresses too: its
    // header tells the length a GET gets.
    bool gzip = negotiated && GzipLevel != -1 && !partial;
    if (gzip) {
        std::string whole;
        bool read = false;
        try {
            whole.resize(static_cast<size_t>(total));
            if (fromEntry) {
                read = CacheEntry->ReadAt(0, whole.data(), whole.size()) == whole.size();
            } else {
                int64_t got = 0;
                while (got < total) {
                    const long n = docFile_.ReadAt(whole.data() + got, static_cast<size_t>(total - got), got);
                    if (n <= 0) break;
                    got += n;
                }
                read = got == total;
            }
        } catch (const std::bad_alloc&) {
            read = false;
        }
        // A document that cannot be read whole, or that zlib fails on, goes
        // out unencoded.
        gzip = read && CompressStreamRange(whole, 0, total) > 0;
    }
    GzipLevel = gzip ? level : 0;

    const int64_t bodyStart = partial ? range.start : 0;
    const int64_t bodyLength = gzip ? static_cast<int64_t>(CompressedData.size()) : (partial ? range.length : total);
    std::string h = Version + (partial ? " 206 Partial Content\r\n" : " 200 OK\r\n");
    h += EncodingLines(negotiated, gzip);
    h += "Content-Length: " + std::to_string(bodyLength) + "\r\n";
    if (partial) h += "Content-Range: " + ContentRangeValue(range.start, range.length, total) + "\r\n";
    h += "Content-Type: " + DocContentType + "\r\n" + ConnectionLine() + DateLine() + LastModifiedLine(seconds) +
         "\r\n";
    LogStatus = partial ? "206" : "200";
    SendResponseHeader(h);
    if (!Throttle) Throttle = std::make_unique<TSMThrottle>();
    Throttle->Clear();
    if (head) {
        docFile_.Close();
        FreeCompressedData();
        BytesToSend = 0;
        TWebConnection::SendStream();
        return;
    }
    BytesToSend = static_cast<uint64_t>(bodyLength);
    if (gzip) {
        docFile_.Close();
        StartDocumentBody(BodySource::Memory, 0, bodyLength);
    } else {
        StartDocumentBody(fromEntry ? BodySource::Entry : BodySource::File, bodyStart, bodyLength);
    }
}

// ---------------------------------------------------------------- the body

void httpServerClientClass::StartDocumentBody(BodySource source, int64_t start, int64_t length) {
    MarkActivity();
    if (length <= 0 || !Socket().Connected()) {
        docFile_.Close();
        TWebConnection::SendStream();
        return;
    }
    std::string header = TakePendingHeader();
    if (source == BodySource::File && Socket().Tls() == TlsState::None && DownloadLimit == 0 && CacheState != 1) {
        // The system sends the file; the header leaves with its first block.
        Socket().SendSwap(header);
        const int fd = docFile_.Release();
        if (!Socket().SendFile(fd, start, length)) {
            CloseFileHandle(fd);
            Socket().Close();
            return;
        }
        systemSendEnd_ = start + length;
        DocBytesSent = static_cast<uint64_t>(length);
        draining_ = true;
        return;
    }
    block_ = std::move(header);
    bodyStarted_ = std::chrono::steady_clock::now();
    DocBytesSent = 0;
    bodySource_ = source;
    bodyPosition_ = start;
    bodyLeft_ = length;
    pauseTaken_ = false;
    SendNextDocumentBlock();
}

void httpServerClientClass::SendNextDocumentBlock() {
    if (bodySource_ == BodySource::None || pauseArmed_) return;
    if (DownloadLimit > 0 && Throttle && !pauseTaken_) {
        int64_t pause = Throttle->Delay(static_cast<int64_t>(DocBytesSent), DownloadLimit, true);
        // The limiter regulates by measurements that start late; the answer
        // is never ahead of the limit over its whole run either.
        const int64_t elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::steady_clock::now() - bodyStarted_)
                                    .count();
        const int64_t due = static_cast<int64_t>(static_cast<double>(DocBytesSent) * 1000.0 /
                                                 static_cast<double>(DownloadLimit));
        pause = std::max(pause, due - elapsed);
        if (pause > 0) {
            // The connection waits on its loop, which goes on serving its
            // time-outs and messages meanwhile.
            if (!pauseTimer_) pauseTimer_ = std::make_unique<asio::steady_timer>(Loop().Context());
            pauseArmed_ = true;
            pauseTimer_->expires_after(std::chrono::milliseconds(std::min<int64_t>(pause, 10000)));
            std::weak_ptr<int> life = Alive();
            pauseTimer_->async_wait([this, life](const std::error_code& ec) {
                if (ec || life.expired()) return;
                pauseArmed_ = false;
                pauseTaken_ = true;
                SendNextDocumentBlock();
            });
            return;
        }
    }
    pauseTaken_ = false;
    SendDocumentBlockNow();
}

void httpServerClientClass::SendDocumentBlockNow() {
    if (!Socket().Connected()) return;
    const int64_t n = std::min(bodyLeft_, BlockFor(DownloadLimit));
    const size_t at = block_.size();
    int64_t got = 0;
    switch (bodySource_) {
    case BodySource::File: {
        // Read into the block; the other sources append to it (no bytes
        // cleared first only to be overwritten).
        block_.resize(at + static_cast<size_t>(n));
        char* into = block_.data() + at;
        while (got < n) {
            const long r = docFile_.ReadAt(into + got, static_cast<size_t>(n - got), bodyPosition_ + got);
            if (r <= 0) break;
            got += r;
        }
        if (got > 0 && CacheState == 1 && CacheEntry && CacheEntry->WriteAt(bodyPosition_, into, static_cast<size_t>(got))) {
            if (cacheWriteStart_ < 0) cacheWriteStart_ = bodyPosition_;
            if (cacheWriteEnd_ == bodyPosition_ || cacheWriteEnd_ < cacheWriteStart_) cacheWriteEnd_ = bodyPosition_ + got;
        }
        break;
    }
    case BodySource::Entry:
        got = static_cast<int64_t>(CacheEntry ? CacheEntry->AppendTo(bodyPosition_, block_, static_cast<size_t>(n)) : 0);
        break;
    case BodySource::Memory:
    case BodySource::Script: {
        const std::string& bytes = bodySource_ == BodySource::Memory ? CompressedData : scriptOutput_;
        const int64_t available = static_cast<int64_t>(bytes.size()) - bodyPosition_;
        got = std::clamp<int64_t>(available, 0, n);
        if (got > 0) block_.append(bytes.data() + bodyPosition_, static_cast<size_t>(got));
        break;
    }
    case BodySource::None: return;
    }
    if (got < n) {
        DocumentShrank(bodyPosition_ + n, bodyPosition_ + got);
        return;
    }
    MarkActivity();
    bodyPosition_ += got;
    bodyLeft_ -= got;
    DocBytesSent += static_cast<uint64_t>(got);
    Socket().SendSwap(block_);
    if (bodyLeft_ <= 0) {
        bodySource_ = BodySource::None;
        docFile_.Close();
        draining_ = true;
    }
}

void httpServerClientClass::DocumentShrank(int64_t expected, int64_t got) {
    const std::string line = "! " + std::string(host_.IsTls() ? "HTTPS" : "HTTP") + " " + GetPeerDescription() +
                             " " + Document + " became shorter while it was sent (" + std::to_string(got) + " of " +
                             std::to_string(expected) + " bytes); the connection is aborted";
    SystemLog(LogLevel::Warning, "HTTP server " + host_.ServerName(), line);
    if (domain_ && domain_->GetHTTPLogMode() == 1) domain_->WriteLogLine(line, DomainName);
    // Its length cannot be honoured: the client must see a broken answer.
    TransferError = 10053;
    ResetDocumentBody();
    if (Socket().Connected()) Socket().Abort();
}

void httpServerClientClass::DrainAndEnd() {
    draining_ = false;
    EndRequest(true);
}

void httpServerClientClass::ResetDocumentBody() {
    bodySource_ = BodySource::None;
    bodyLeft_ = 0;
    draining_ = false;
    pauseTaken_ = false;
    if (pauseArmed_ && pauseTimer_) pauseTimer_->cancel();
    pauseArmed_ = false;
    docFile_.Close();
    block_.clear();
    systemSendEnd_ = 0;
}

void httpServerClientClass::EndCacheUse() {
    std::shared_ptr<fileCache> entry = std::move(CacheEntry);
    const int state = CacheState;
    CacheEntry.reset();
    CacheState = 0;
    serverCache* cache = host_.Cache();
    if (!entry || !cache) return;
    if (state == 1) {
        cache->UpdateEntrySize(entry);
        const int64_t start = cacheWriteStart_ < 0 ? 0 : cacheWriteStart_;
        const int64_t end = cacheWriteStart_ < 0 ? 0 : cacheWriteEnd_;
        cache->EndWrite(entry, TransferError != 0, end, start);
        if (TransferError != 0) cache->InvalidatePath(entry->GetKey());
    } else if (state == -1) {
        cache->EndRead(entry);
        if (TransferError != 0) cache->InvalidatePath(entry->GetKey());
    }
    cacheWriteStart_ = -1;
    cacheWriteEnd_ = 0;
}

}  // namespace tellar
