#include "engine/web/http/DocumentReply.h"

#include <algorithm>
#include <charconv>
#include <new>

#include "engine/shared/FileCache.h"
#include "engine/shared/Throttle.h"
#include "engine/web/http/DocumentConditions.h"
#include "engine/web/http/GzipBuffer.h"
#include "engine/web/http/HttpDates.h"
#include "engine/web/http/HttpMTConnection.h"
#include "engine/web/http/HttpRanges.h"
#include "platform/DateTime.h"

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

void AppendLastModifiedLine(std::string& out, int64_t seconds) {
    if (seconds <= 0) return;
    // The same few files are asked for again and again: each thread keeps
    // the line it made last.
    thread_local int64_t madeFor = 0;
    thread_local std::string line;
    if (seconds != madeFor) {
        line = "Last-Modified: " + RFC1123_Date(UnixToDateTime(seconds)) + " GMT\r\n";
        madeFor = seconds;
    }
    out += line;
}

std::string LastModifiedLine(int64_t seconds) {
    std::string line;
    AppendLastModifiedLine(line, seconds);
    return line;
}

void AppendEncodingLines(std::string& out, bool negotiated, bool gzip) {
    if (negotiated) out += "Vary: Accept-Encoding\r\n";
    if (gzip) out += "Content-Encoding: gzip\r\n";
}

std::string EncodingLines(bool negotiated, bool gzip) {
    std::string lines;
    AppendEncodingLines(lines, negotiated, gzip);
    return lines;
}

void AppendNumber(std::string& out, int64_t value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, static_cast<size_t>(end - digits));
}

}  // namespace

TDocumentReply::TDocumentReply(THttpMTConnection& connection) : c_(&connection) {}

TDocumentReply::~TDocumentReply() {
    if (pauseTimer_) pauseTimer_->cancel();
}

// ---------------------------------------------------------------- the document answer

TDocumentOutcome TDocumentReply::AnswerDocument(const TDocumentAnswer& answer) {
    TDocumentOutcome outcome;
    const int64_t total = answer.total;
    const int64_t seconds = answer.modifiedSeconds;
    const std::string& version = c_->Req().Version;
    // Gzip: a level above 0 and a document not larger than the limit; then
    // the answer depends on the client's Accept-Encoding (not modified
    // answers included).
    const bool negotiated = answer.gzipLevel > 0 && total > 0 && total <= answer.gzipMaxSize;

    const ConditionalResult condition =
        EvaluateConditions(answer.ifModifiedSince, answer.ifUnmodifiedSince, seconds);
    if (condition != ConditionalResult::Send) {
        file_.Close();
        const bool notModified = condition == ConditionalResult::NotModified;
        outcome.status = notModified ? 304 : 412;
        std::string h = version + (notModified ? " 304 Not Modified\r\n" : " 412 Precondition Failed\r\n");
        if (notModified) h += EncodingLines(negotiated, false);
        if (!notModified) h += "Content-Length: 0\r\n";
        h += "Content-Type: ";
        h += answer.contentType;
        h += "\r\n" + c_->ConnectionLine() + THttpMTConnection::DateLine() +
             LastModifiedLine(seconds) + "\r\n";
        c_->SendHeader(h);
        SendMemoryBody("");
        return outcome;
    }

    // A range of a document that changed since the client's copy would
    // splice old and new bytes: it gets the whole document instead.
    RangeChoice range;
    range.length = total;
    const bool rangesHold = answer.ranges && RangeStillValid(answer.ifRange, seconds);
    if (rangesHold && answer.multipartRanges && answer.ranges->Count() > 1) {
        // Several ranges, where the owner serves them: one part, or one
        // multipart body of all.
        std::vector<std::pair<int64_t, int64_t>> runs;
        range.kind = RangeChoice::Unsatisfiable;
        if (answer.ranges->Resolve(total, runs) && runs.size() == 1) {
            range.kind = RangeChoice::Part;
            range.start = runs[0].first;
            range.length = runs[0].second - runs[0].first;
        } else if (!runs.empty()) {
            auto file = std::make_unique<FileStream>();
            std::unique_ptr<Stream> source;
            if (file->Open(answer.path, FileStream::Mode::Read) == 0) source = std::move(file);
            std::unique_ptr<THttpRangeStream> parts;
            if (source) parts = answer.ranges->CreateRangeStream(source, answer.contentType);
            if (parts) {
                file_.Close();
                outcome.status = 206;
                const int64_t length = parts->Size();
                c_->SendHeader(version + " 206 Partial Content\r\nContent-Length: " + std::to_string(length) +
                              "\r\nContent-Type: multipart/byteranges; boundary=" + std::string(kRangeBoundary) +
                              "\r\n" + c_->ConnectionLine() + THttpMTConnection::DateLine() +
                              LastModifiedLine(seconds) + "\r\n");
                if (answer.head) {
                    SendMemoryBody("");
                    return outcome;
                }
                outcome.bodyLength = static_cast<uint64_t>(length);
                SendStreamBody(std::move(parts));
                return outcome;
            }
        }
    } else if (rangesHold) {
        range = ChooseRange(*answer.ranges, total);
    }
    if (range.kind == RangeChoice::Unsatisfiable) {
        file_.Close();
        outcome.status = 416;
        c_->SendHeader(version + " 416 Range Not Satisfiable\r\nContent-Range: bytes " + UnsatisfiedContentRange(total) +
                      "\r\nContent-Length: 0\r\nContent-Type: " + std::string(answer.contentType) + "\r\n" +
                      c_->ConnectionLine() +
                      THttpMTConnection::DateLine() + "\r\n");
        SendMemoryBody("");
        return outcome;
    }
    const bool partial = range.kind == RangeChoice::Part;

    // Parts of a document are never compressed. A HEAD compresses too: its
    // header tells the length a GET gets.
    std::string member;
    bool gzip = negotiated && answer.clientTakesGzip && !partial;
    if (gzip) {
        std::string whole;
        // A document that cannot be read whole, or that zlib fails on, goes
        // out unencoded.
        gzip = ReadWhole(answer, whole);
        if (gzip) {
            // A filled entry keeps the document itself, not the member.
            if (answer.fillEntry && answer.entry && !whole.empty() &&
                answer.entry->WriteAt(0, whole.data(), whole.size())) {
                cacheWriteStart_ = 0;
                cacheWriteEnd_ = static_cast<int64_t>(whole.size());
            }
            GzipBuffer encoded(whole.data(), total);
            gzip = encoded.Ok() && encoded.Length() > 0;
            if (gzip) member = encoded.Take();
        }
    }
    outcome.gzip = gzip;

    const int64_t bodyStart = partial ? range.start : 0;
    const int64_t bodyLength = gzip ? static_cast<int64_t>(member.size()) : (partial ? range.length : total);
    // The header is built where SendHeader keeps it: no text in between.
    std::string& h = c_->PendingHeader();
    h += version;
    h += partial ? " 206 Partial Content\r\n" : " 200 OK\r\n";
    AppendEncodingLines(h, negotiated, gzip);
    h += "Content-Length: ";
    AppendNumber(h, bodyLength);
    h += "\r\n";
    if (partial) {
        h += "Content-Range: ";
        h += ContentRangeValue(range.start, range.length, total);
        h += "\r\n";
    }
    if (!partial && answer.acceptRanges) h += "Accept-Ranges: bytes\r\n";
    h += "Content-Type: ";
    h += answer.contentType;
    h += "\r\n";
    c_->AppendConnectionLine(h);
    THttpMTConnection::AppendDateLine(h);
    AppendLastModifiedLine(h, seconds);
    h += "\r\n";
    outcome.status = partial ? 206 : 200;
    if (throttle_) throttle_->Clear();
    if (answer.head) {
        file_.Close();
        SendMemoryBody("");
        return outcome;
    }
    outcome.bodyLength = static_cast<uint64_t>(bodyLength);
    if (gzip) {
        file_.Close();
        SendMemoryBody(std::move(member));
    } else if (answer.fromEntry) {
        SendEntryBody(answer.entry, bodyStart, bodyLength);
    } else {
        SendFileBody(bodyStart, bodyLength, answer.fillEntry ? answer.entry : nullptr);
    }
    return outcome;
}

bool TDocumentReply::ReadWhole(const TDocumentAnswer& answer, std::string& whole) {
    const int64_t total = answer.total;
    try {
        whole.resize(static_cast<size_t>(total));
        if (answer.fromEntry) return answer.entry && answer.entry->ReadAt(0, whole.data(), whole.size()) == whole.size();
        int64_t got = 0;
        while (got < total) {
            const long n = file_.ReadAt(whole.data() + got, static_cast<size_t>(total - got), got);
            if (n <= 0) break;
            got += n;
        }
        return got == total;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// ---------------------------------------------------------------- bodies

void TDocumentReply::SendFileBody(int64_t start, int64_t length, std::shared_ptr<fileCache> fillEntry) {
    entry_ = std::move(fillEntry);
    Start(Source::File, start, length);
}

void TDocumentReply::SendEntryBody(std::shared_ptr<fileCache> entry, int64_t start, int64_t length) {
    entry_ = std::move(entry);
    Start(Source::Entry, start, length);
}

void TDocumentReply::SendMemoryBody(std::string bytes) {
    memory_ = std::move(bytes);
    Start(Source::Memory, 0, static_cast<int64_t>(memory_.size()));
}

void TDocumentReply::SendStreamBody(std::unique_ptr<Stream> stream) {
    int64_t length = 0;
    if (stream) {
        stream->Seek(0, SeekOrigin::Begin);
        length = std::max<int64_t>(stream->Size(), 0);
    }
    stream_ = std::move(stream);
    Start(Source::Stream, 0, length);
}

void TDocumentReply::Start(Source source, int64_t start, int64_t length) {
    c_->MarkActivity();
    if (length <= 0 || !c_->Socket().Connected()) {
        // Only the header: the request ends once it has gone.
        file_.Close();
        entry_.reset();
        memory_.clear();
        stream_.reset();
        c_->Req().DocStream.reset();
        c_->DocSize = 0;
        c_->DocBytesSent = 0;
        c_->FinishBody();
        return;
    }
    const bool paced = limit_ > 0 && source != Source::Stream;
    const bool plain = c_->Socket().Tls() == TlsState::None;
    if (source == Source::Entry && entry_ && !paced && plain) {
        // A large body of a sealed entry in a memory file is sent by the
        // system from there, as a file is: the header, then the file.
        std::shared_ptr<const MemoryFile> memory =
            length >= fileCache::kMemoryFileFrom ? entry_->SealedMemoryFile() : nullptr;
        if (memory && start + length <= entry_->StreamSize()) {
            entry_.reset();
            const int fd = memory->Handle();
            SendBySystem(fd, start, length, std::move(memory));
            return;
        }
        // Else the document leaves from the entry's own memory with its
        // header in one write; the header text keeps its room for the next.
        std::string& header = c_->PendingHeader();
        int64_t lent = 0;
        entry_->LendBytes(start, static_cast<size_t>(length), [&](std::string_view bytes) {
            lent = static_cast<int64_t>(bytes.size());
            return lent == length && c_->Socket().SendPair(header, bytes);
        });
        header.clear();
        entry_.reset();
        if (lent < length) {
            Reset();
            c_->BodyShrank(start + length, start + lent);
            return;
        }
        c_->DocSize = static_cast<uint64_t>(length);
        c_->DocBytesSent = static_cast<uint64_t>(length);
        c_->BodyQueued();
        return;
    }
    if (source == Source::File && plain && !paced && !entry_) {
        SendBySystem(file_.Release(), start, length, nullptr);
        return;
    }
    // The header becomes the front of the first block; the block's room
    // goes to the next header (the buffers pass round, none is made anew).
    block_.clear();
    block_.swap(c_->PendingHeader());
    started_ = std::chrono::steady_clock::now();
    c_->DocSize = static_cast<uint64_t>(length);
    c_->DocBytesSent = 0;
    source_ = source;
    position_ = start;
    left_ = length;
    pauseTaken_ = false;
    SendNextBlock();
}

void TDocumentReply::SendBySystem(int fd, int64_t start, int64_t length, std::shared_ptr<const void> owner) {
    // The system sends the file; the header leaves with its first block.
    // The header is queued as a copy: its text keeps its room for the next
    // (a queue's room comes from the loop's store), so a keep-alive
    // connection allocates nothing for it.
    std::string& header = c_->PendingHeader();
    c_->Socket().Send(header);
    header.clear();
    const bool owned = !owner;
    if (!c_->Socket().SendFile(fd, start, length, std::move(owner))) {
        if (owned) CloseFileHandle(fd);
        c_->Socket().Close();
        return;
    }
    // A file of the disk may shrink while it goes; a memory file never does.
    if (owned) systemSendEnd_ = start + length;
    c_->DocSize = static_cast<uint64_t>(length);
    c_->DocBytesSent = static_cast<uint64_t>(length);
    c_->BodyQueued();
}

void TDocumentReply::Continue() {
    if (source_ != Source::None) SendNextBlock();
}

void TDocumentReply::SendNextBlock() {
    if (source_ == Source::None || pauseArmed_) return;
    const bool paced = limit_ > 0 && source_ != Source::Stream;
    if (paced && throttle_ && !pauseTaken_) {
        const int64_t sent = static_cast<int64_t>(c_->DocBytesSent);
        int64_t pause = throttle_->Delay(sent, limit_, true);
        // The limiter regulates by measurements that start late; the answer
        // is never ahead of the limit over its whole run either.
        const int64_t elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started_).count();
        const int64_t due = static_cast<int64_t>(static_cast<double>(sent) * 1000.0 / static_cast<double>(limit_));
        pause = std::max(pause, due - elapsed);
        if (pause > 0) {
            // The connection waits on its loop, which goes on serving its
            // time-outs and messages meanwhile.
            if (!pauseTimer_) pauseTimer_ = std::make_unique<asio::steady_timer>(c_->Loop().Context());
            pauseArmed_ = true;
            pauseTimer_->expires_after(std::chrono::milliseconds(std::min<int64_t>(pause, 10000)));
            std::weak_ptr<int> life = c_->Alive();
            pauseTimer_->async_wait([this, life](const std::error_code& ec) {
                if (ec || life.expired()) return;
                pauseArmed_ = false;
                pauseTaken_ = true;
                SendNextBlock();
            });
            return;
        }
    }
    pauseTaken_ = false;
    SendBlockNow();
}

void TDocumentReply::NoteCacheWrite(int64_t position, int64_t count) {
    if (cacheWriteStart_ < 0) cacheWriteStart_ = position;
    if (cacheWriteEnd_ == position || cacheWriteEnd_ < cacheWriteStart_) cacheWriteEnd_ = position + count;
}

void TDocumentReply::SendBlockNow() {
    if (!c_->Socket().Connected()) return;
    const bool paced = limit_ > 0 && source_ != Source::Stream;
    const int64_t n = std::min(left_, BlockFor(paced ? limit_ : 0));
    const size_t at = block_.size();
    int64_t got = 0;
    switch (source_) {
    case Source::File: {
        // Read into the block; the other sources append to it (no bytes
        // cleared first only to be overwritten).
        block_.resize(at + static_cast<size_t>(n));
        char* into = block_.data() + at;
        while (got < n) {
            const long r = file_.ReadAt(into + got, static_cast<size_t>(n - got), position_ + got);
            if (r <= 0) break;
            got += r;
        }
        block_.resize(at + static_cast<size_t>(got));
        if (got > 0 && entry_ && entry_->WriteAt(position_, block_.data() + at, static_cast<size_t>(got)))
            NoteCacheWrite(position_, got);
        break;
    }
    case Source::Entry:
        got = static_cast<int64_t>(entry_ ? entry_->AppendTo(position_, block_, static_cast<size_t>(n)) : 0);
        break;
    case Source::Memory: {
        const int64_t available = static_cast<int64_t>(memory_.size()) - position_;
        got = std::clamp<int64_t>(available, 0, n);
        if (got > 0) block_.append(memory_.data() + position_, static_cast<size_t>(got));
        break;
    }
    case Source::Stream: {
        block_.resize(at + static_cast<size_t>(n));
        try {
            while (got < n) {
                const int64_t r = stream_->Read(block_.data() + at + got, n - got);
                if (r <= 0) break;
                got += r;
            }
        } catch (const std::exception&) {
        }
        block_.resize(at + static_cast<size_t>(got));
        break;
    }
    case Source::None: return;
    }
    if (got < n) {
        // The source gave less than its length promised: the answer cannot
        // be completed.
        const int64_t expected = position_ + n;
        const int64_t reached = position_ + got;
        Reset();
        c_->BodyShrank(expected, reached);
        return;
    }
    c_->MarkActivity();
    position_ += got;
    left_ -= got;
    c_->DocBytesSent += static_cast<uint64_t>(got);
    c_->Socket().SendSwap(block_);
    if (left_ <= 0) {
        source_ = Source::None;
        file_.Close();
        entry_.reset();
        memory_.clear();
        stream_.reset();
        c_->BodyQueued();
    }
}

void TDocumentReply::Reset() {
    source_ = Source::None;
    left_ = 0;
    pauseTaken_ = false;
    if (pauseArmed_ && pauseTimer_) pauseTimer_->cancel();
    pauseArmed_ = false;
    file_.Close();
    entry_.reset();
    memory_.clear();
    stream_.reset();
    block_.clear();
}

void TDocumentReply::Park() {
    Reset();
    pauseTimer_.reset();
    limit_ = 0;
    throttle_ = nullptr;
    systemSendEnd_ = 0;
    ForgetCacheWrite();
}

void TDocumentReply::ReleaseIdleRoom() {
    if (Sending()) return;
    std::string().swap(block_);
    std::string().swap(memory_);
}

}  // namespace tellar
