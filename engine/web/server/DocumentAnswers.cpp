// The answers of a web connection that carry a document: what only the web
// server knows of it (the shared cache's entry, the domain's compression
// level and limit, the user's download limit and its limiter, the
// conditions that hold for static files), handed to the connection's
// document writer (engine/web/http/DocumentReply.h), which decides the
// answer and sends it; and what the server does when a document shrank
// while it was sent.
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "common/HeaderMerge.h"
#include "engine/shared/FileCache.h"
#include "engine/shared/ServerCache.h"
#include "engine/shared/Throttle.h"
#include "engine/web/http/DocumentConditions.h"
#include "engine/web/http/GzipBuffer.h"
#include "engine/web/http/HttpDates.h"
#include "engine/web/http/HttpHelpers.h"
#include "engine/web/server/HttpServerClientClass.h"
#include "engine/web/server/HttpServerThread.h"
#include "engine/web/site/HttpDomainPermissions.h"
#include "platform/SystemLog.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

int LevelNumber(const std::string& text) {
    if (text.empty()) return 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    return end && *end == '\0' ? static_cast<int>(value) : 0;
}

}  // namespace

void httpServerClientClass::ReadConditionalHeaders() {
    WebReq().IfModifiedSince.clear();
    WebReq().IfUnmodifiedSince.clear();
    WebReq().IfRange.clear();
    // Read in place: names compared without a copy, values assigned into
    // the request's own strings.
    for (const std::string& line : Req().RequestHeader) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string_view name = std::string_view(line).substr(0, colon);
        std::string* target = nullptr;
        if (SameText(name, "if-modified-since"))
            target = &WebReq().IfModifiedSince;
        else if (SameText(name, "if-unmodified-since"))
            target = &WebReq().IfUnmodifiedSince;
        else if (SameText(name, "if-range"))
            target = &WebReq().IfRange;
        if (!target) continue;
        std::string_view value = std::string_view(line).substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        target->assign(value);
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
        std::string merged = WebReq().ExtraResponseHeader;
        MergeHeaderBlock(header, merged, false, false, true, false);
        if (merged.size() < 2 || merged.compare(merged.size() - 2, 2, "\r\n") != 0) merged += "\r\n";
        SendHeader(merged + "\r\n");
        return;
    }
    SendHeader(header);
}

size_t httpServerClientClass::CompressStreamRange(const std::string& data, int64_t offset, int64_t count) {
    WebReq().CompressedData.clear();
    if (CacheState == 1 && WebReq().CacheEntry && !data.empty()) {
        // The cache keeps the document itself, not the member.
        if (WebReq().CacheEntry->WriteAt(0, data.data(), data.size())) {
            cacheWriteStart_ = 0;
            cacheWriteEnd_ = static_cast<int64_t>(data.size());
        }
    }
    offset = std::clamp<int64_t>(offset, 0, static_cast<int64_t>(data.size()));
    count = std::clamp<int64_t>(count, 0, static_cast<int64_t>(data.size()) - offset);
    GzipBuffer member(data.data() + offset, count);
    if (!member.Ok()) return 0;
    WebReq().CompressedData = member.Take();
    return WebReq().CompressedData.size();
}

void httpServerClientClass::FreeCompressedData() {
    WebReq().CompressedData.clear();
    WebReq().CompressedData.shrink_to_fit();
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
    Req().DocStream.reset();
    FreeCompressedData();
    // The type and the compression level from the domain's tables as the
    // thread holds them: no copy of the extension.
    Req().DocContentType.assign(MimeTypeOf(Req().Document));

    // The document: its size and time from the cache entry, else from the
    // open file (so both belong to the bytes that will be sent).
    TDocumentAnswer answer;
    answer.contentType = Req().DocContentType;
    answer.fromEntry = CacheState == -1 && WebReq().CacheEntry;
    if (answer.fromEntry) {
        answer.entry = WebReq().CacheEntry;
        answer.total = WebReq().CacheEntry->StreamSize();
        answer.modifiedSeconds = DateTimeToUnix(CachedEntryDate);
    } else {
        SendableFile& file = Reply().File();
        // The checked path itself: a link put on its way since gives 404.
        const int error = file.Open(Req().Document, !EngineDocument);
        if (error != 0) {
            // Gone (or not a regular file) since the handler looked.
            EndCacheUse();
            Answer404();
            return;
        }
        answer.total = file.Size();
        answer.modifiedSeconds = file.ModifiedUnix();
        answer.fillEntry = CacheState == 1 && WebReq().CacheEntry;
        if (answer.fillEntry) answer.entry = WebReq().CacheEntry;
    }
    // The conditions hold for static files and listings.
    if (ScriptKind == 0 || ScriptKind == 1) {
        answer.ifModifiedSince = WebReq().IfModifiedSince;
        answer.ifUnmodifiedSince = WebReq().IfUnmodifiedSince;
    }
    answer.ifRange = WebReq().IfRange;
    answer.ranges = &Req().RangeList;
    // Gzip by the domain's table: a level above 0 and not larger than the
    // domain's limit.
    const int level = LevelNumber(CompressionLevelOf(Req().Document));
    answer.gzipLevel = level;
    answer.gzipMaxSize = domain_ ? domain_->Parameters().GetCompressionMaxSize() : 0;
    answer.clientTakesGzip = GzipLevel != -1;
    answer.head = sendType == THttpSendType::httpSendHead;
    // The pacing state only for a connection that is paced.
    if (DownloadLimit > 0 && !Throttle) Throttle = std::make_unique<TSMThrottle>();
    Reply().SetPacing(DownloadLimit, Throttle.get());
    const TDocumentOutcome outcome = Reply().AnswerDocument(answer);
    WebReq().LogStatus = std::to_string(outcome.status);
    if (outcome.status == 200 || outcome.status == 206) GzipLevel = outcome.gzip ? level : 0;
    BytesToSend = outcome.bodyLength;
}

// ---------------------------------------------------------------- the body

void httpServerClientClass::BodyShrank(int64_t expected, int64_t got) { DocumentShrank(expected, got); }

void httpServerClientClass::DocumentShrank(int64_t expected, int64_t got) {
    const std::string line = "! " + std::string(host_.IsTls() ? "HTTPS" : "HTTP") + " " + GetPeerDescription() + " " +
                             Req().Document + " became shorter while it was sent (" + std::to_string(got) + " of " +
                             std::to_string(expected) + " bytes); the connection is aborted";
    SystemLog(LogLevel::Warning, "HTTP server " + host_.ServerName(), line);
    if (domain_ && domain_->GetHTTPLogMode() == 1) domain_->WriteLogLine(line, DomainName);
    // Its length cannot be honoured: the client must see a broken answer.
    TransferError = 10053;
    ResetDocumentBody();
    if (Socket().Connected()) Socket().Abort();
}

void httpServerClientClass::ResetDocumentBody() {
    Reply().Reset();
    Reply().ForgetSystemSend();
}

void httpServerClientClass::EndCacheUse() {
    std::shared_ptr<fileCache> entry = std::move(WebReq().CacheEntry);
    const int state = CacheState;
    WebReq().CacheEntry.reset();
    CacheState = 0;
    serverCache* cache = host_.Cache();
    if (!entry || !cache) return;
    if (state == 1) {
        cache->UpdateEntrySize(entry);
        // The run this request wrote: a page's (CompressStreamRange) or the
        // document's as the writer sent it.
        int64_t written = cacheWriteStart_, writtenEnd = cacheWriteEnd_;
        if (written < 0) {
            written = Reply().CacheWriteStart();
            writtenEnd = Reply().CacheWriteEnd();
        }
        const int64_t start = written < 0 ? 0 : written;
        const int64_t end = written < 0 ? 0 : writtenEnd;
        cache->EndWrite(entry, TransferError != 0, end, start);
        if (TransferError != 0) cache->InvalidatePath(entry->GetKey());
    } else if (state == -1) {
        cache->EndRead(entry);
        if (TransferError != 0) cache->InvalidatePath(entry->GetKey());
    }
    cacheWriteStart_ = -1;
    cacheWriteEnd_ = 0;
    Reply().ForgetCacheWrite();
}

}  // namespace tellar
