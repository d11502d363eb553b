/*
 * Joins the switched-on values of a request into one log line in index order, turning white space
 * inside all but two fields into plus signs so that blanks only separate.
 */
#include "engine/web/http/W3CLogLine.h"

namespace tellar {

std::string BuildW3CLogLine(const std::array<bool, kW3CLineFields>& on,
                            const std::array<std::string, kW3CLineFields>& values) {
    std::string line;
    for (int i = 0; i < kW3CLineFields; ++i) {
        if (!on[static_cast<size_t>(i)]) continue;
        const std::string& value = values[static_cast<size_t>(i)];
        if (i == kW3CMethodField || i == kW3CWin32StatusField) {
            // Copied as it is, so a value such as "GET " must bring its own blank.
            line += value.empty() ? std::string("- ") : value;
            continue;
        }
        if (value.empty()) {
            line += "- ";
            continue;
        }
        for (char ch : value) line += ch == ' ' || ch == '\r' || ch == '\n' || ch == '\t' ? '+' : ch;
        line += ' ';
    }
    return line;
}

}  // namespace tellar
