/*
 * Decides from the request's dates and ranges how a document is to be answered. EvaluateConditions
 * comes down to one of three results, RangeStillValid tells whether a range may be used at all,
 * and ChooseRange turns a single range into a start and a length, which ContentRangeValue writes
 * out. None of them keeps state.
 */
#include "engine/web/http/DocumentConditions.h"

#include "engine/web/http/HttpDates.h"

namespace tellar {

namespace {

// Whole seconds since 1970 of an HTTP date; false when there is none.
bool DateSeconds(std::string_view text, int64_t& seconds) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    if (text.empty()) return false;
    TDateTime value = 0;
    if (!TryParseHttpDate(text, value)) return false;
    seconds = DateTimeToUnix(value);
    return true;
}

}  // namespace

ConditionalResult EvaluateConditions(std::string_view ifModifiedSince, std::string_view ifUnmodifiedSince,
                                     int64_t fileSeconds) {
    if (fileSeconds == 0) return ConditionalResult::Send;
    int64_t since = 0;
    // This test comes first, so a failed precondition wins over "not modified" when both headers
    // apply. Equal seconds pass here but count as not modified below.
    if (DateSeconds(ifUnmodifiedSince, since) && fileSeconds > since) return ConditionalResult::PreconditionFailed;
    if (DateSeconds(ifModifiedSince, since) && fileSeconds <= since) return ConditionalResult::NotModified;
    return ConditionalResult::Send;
}

bool RangeStillValid(std::string_view ifRange, int64_t fileSeconds) {
    while (!ifRange.empty() && (ifRange.front() == ' ' || ifRange.front() == '\t')) ifRange.remove_prefix(1);
    while (!ifRange.empty() && (ifRange.back() == ' ' || ifRange.back() == '\t')) ifRange.remove_suffix(1);
    if (ifRange.empty()) return true;
    if (ifRange.front() == '"' || ifRange.starts_with("W/")) return false;
    int64_t seconds = 0;
    // Only the exact second will do; a later date in the header does not count as a match.
    return fileSeconds != 0 && DateSeconds(ifRange, seconds) && seconds == fileSeconds;
}

RangeChoice ChooseRange(const THttpRangeList& ranges, int64_t total) {
    RangeChoice choice;
    choice.length = total;
    if (ranges.Count() != 1) return choice;
    int64_t start = 0, end = 0;
    if (!ranges.GetItems(0).Resolve(total, start, end)) {
        choice.kind = RangeChoice::Unsatisfiable;
        choice.length = 0;
        return choice;
    }
    choice.kind = RangeChoice::Part;
    choice.start = start;
    // The end is exclusive: the first 500 bytes are start 0 and end 500.
    choice.length = end - start;
    return choice;
}

std::string ContentRangeValue(int64_t start, int64_t length, int64_t total) {
    // The last position is inclusive: start 500, length 500 and total 1000 give "bytes
    // 500-999/1000". The length must be at least 1.
    return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" + std::to_string(total);
}

}  // namespace tellar
