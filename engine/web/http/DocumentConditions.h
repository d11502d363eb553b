// The decisions a document answer makes before it sends anything: whether the
// client's conditional headers let it answer "not modified" or "precondition
// failed", and which part of the document a Range header asks for. Dates are
// compared in whole seconds, UTC.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/web/http/HttpRanges.h"

namespace tellar {

enum class ConditionalResult { Send, NotModified, PreconditionFailed };

// fileSeconds: the document's last write, seconds since 1970 UTC (0 when it
// has none). If-Unmodified-Since gives PreconditionFailed when the document
// is newer than its date; If-Modified-Since gives NotModified when the
// document is not newer than its date. An empty or unreadable date is
// ignored, as is every date of a document without one.
ConditionalResult EvaluateConditions(std::string_view ifModifiedSince, std::string_view ifUnmodifiedSince,
                                     int64_t fileSeconds);

struct RangeChoice {
    enum Kind { Whole, Part, Unsatisfiable } kind = Whole;
    int64_t start = 0;
    int64_t length = 0;
};

// Whether a Range may be served under the request's If-Range: always without
// one; with a date only when it is the document's last write to the second
// (the date its Last-Modified says); never for an entity tag (a document
// has none), an unreadable date or a document without a date. When not, the
// whole document is the answer.
bool RangeStillValid(std::string_view ifRange, int64_t fileSeconds);

// One range asks for a part of the document (or is unsatisfiable); no range,
// or several (which are not served), ask for the whole document.
RangeChoice ChooseRange(const THttpRangeList& ranges, int64_t total);

// "bytes first-last/total" for a part of the document.
std::string ContentRangeValue(int64_t start, int64_t length, int64_t total);

}  // namespace tellar
