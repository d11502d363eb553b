// HTTP dates: the input is a date text.
//
// Checked: a text that reads gives a valid date-time, and writing that
// value and reading it back gives the same second in both written forms.
#include "FuzzInput.h"

#include "engine/web/http/HttpDates.h"

#include <cmath>
#include <string>

using namespace tellar;
using namespace tellar::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    const std::string text = in.Rest();
    TDateTime value = 0;
    if (!TryParseHttpDate(text, value)) return 0;
    Check(std::isfinite(value), "a date that is not a number", text);
    for (const std::string& written : {RFC1123_Date(value) + " GMT", Rfc822DateTime(value)}) {
        TDateTime again = 0;
        Check(TryParseHttpDate(written, again), "a written date does not read back", text + " -> " + written);
        Check(std::fabs(again - value) < 0.5 / 86400, "a written date reads back another second",
              text + " -> " + written);
    }
    (void)RFCToDateTime(text);
    return 0;
}
