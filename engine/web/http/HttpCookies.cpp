#include "engine/web/http/HttpCookies.h"

#include "engine/web/http/HttpDates.h"
#include "engine/web/http/HttpHelpers.h"
#include "platform/TextCase.h"

#include <cmath>

namespace tellar {

namespace {

std::string DecodeFormValue(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && text.size() - i > 2) {
            out += static_cast<char>(htoi2(text.data() + i + 1));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

bool FindPair(std::string_view text, char separator, bool skipBlanks, std::string_view name, std::string& value) {
    value.clear();
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view pair = text.substr(start, end - start);
        if (skipBlanks)
            while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
        size_t equals = pair.find('=');
        if (equals != std::string_view::npos && SameText(pair.substr(0, equals), name)) {
            value = DecodeFormValue(pair.substr(equals + 1));
            return true;
        }
        start = end + 1;
    }
    return false;
}

}  // namespace

bool ExtractURLEncodedValue(std::string_view text, std::string_view name, std::string& value) {
    return FindPair(text, '&', false, name, value);
}

bool GetCookieValue(std::string_view cookies, std::string_view name, std::string& value) {
    return FindPair(cookies, ';', true, name, value);
}

std::string MakeCookie(std::string_view name, std::string_view value, TDateTime expires, std::string_view path) {
    std::string out = "Set-Cookie: ";
    out += name;
    out += '=';
    out += UrlEncode(value);
    if (value.empty()) {
        out += "_NONE_; EXPIRES=" + RFC1123_Date(std::floor(NowLocal()) - 7);
    } else if (expires != 0) {
        out += "; EXPIRES=" + RFC1123_Date(expires);
    }
    out += "; PATH=";
    out += path;
    out += "\r\n";
    return out;
}

}  // namespace tellar
