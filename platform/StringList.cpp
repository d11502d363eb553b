/*
 * Keeps texts in a vector, with two flags that decide how they are ordered and compared. Equality
 * and order both go through Compare, so the case setting applies to sorting, searching and names
 * alike. On a sorted list Add uses Find for the place of a new item, and Find is a binary search
 * that relies on the items being in Compare's order. SetText and SetCommaText load through Add, so
 * a sorted list orders what it loads and drops duplicates.
 */
#include "platform/StringList.h"

#include <algorithm>

#include "platform/TextCase.h"

namespace tellar {

int StringList::Compare(std::string_view a, std::string_view b) const {
    if (caseSensitive_) return a.compare(b);
    return CompareText(a, b);
}

void StringList::SetSorted(bool sorted) {
    sorted_ = sorted;
    if (sorted_) Sort();
}

void StringList::SetCaseSensitive(bool caseSensitive) {
    caseSensitive_ = caseSensitive;
    // The other comparison may order the items differently, and Find needs them in the current
    // order. Turning case sensitivity off also merges items such as "Abc" and "abc"; turning it on
    // again does not bring the dropped one back.
    if (sorted_) Sort();
}

void StringList::Sort() {
    // The sort is stable, so among equal items the earliest stays first and is the one std::unique
    // keeps: "b", "A", "a" without case becomes "A", "b" on a sorted list. A list not marked as
    // sorted keeps its duplicates.
    std::stable_sort(items_.begin(), items_.end(),
                     [this](const std::string& a, const std::string& b) { return Compare(a, b) < 0; });
    if (sorted_) {
        auto last = std::unique(items_.begin(), items_.end(),
                                [this](const std::string& a, const std::string& b) { return Compare(a, b) == 0; });
        items_.erase(last, items_.end());
    }
}

size_t StringList::Add(std::string item) {
    if (!sorted_) {
        items_.push_back(std::move(item));
        return items_.size() - 1;
    }
    size_t index = 0;
    if (Find(item, index)) return index;
    items_.insert(items_.begin() + static_cast<long>(index), std::move(item));
    return index;
}

void StringList::Insert(size_t index, std::string item) {
    // A sorted list ignores the index, since an item at a chosen place could break the order.
    if (sorted_) {
        Add(std::move(item));
        return;
    }
    if (index > items_.size()) index = items_.size();
    items_.insert(items_.begin() + static_cast<long>(index), std::move(item));
}

void StringList::Delete(size_t index) {
    if (index < items_.size()) items_.erase(items_.begin() + static_cast<long>(index));
}

long StringList::IndexOf(std::string_view item) const {
    if (sorted_) {
        size_t index = 0;
        return Find(item, index) ? static_cast<long>(index) : -1;
    }
    for (size_t i = 0; i < items_.size(); ++i)
        if (Compare(items_[i], item) == 0) return static_cast<long>(i);
    return -1;
}

bool StringList::Find(std::string_view item, size_t& index) const {
    auto it = std::lower_bound(items_.begin(), items_.end(), item,
                               [this](const std::string& a, std::string_view b) { return Compare(a, b) < 0; });
    // Set even when nothing is found: it is then the place to insert, which equals the item count
    // when the text sorts after all items.
    index = static_cast<size_t>(it - items_.begin());
    return it != items_.end() && Compare(*it, item) == 0;
}

std::string StringList::NameOf(const std::string& item) {
    size_t eq = item.find('=');
    return eq == std::string::npos ? item : item.substr(0, eq);
}

std::string StringList::ValueOf(const std::string& item) {
    size_t eq = item.find('=');
    // The first "=" divides the item, so "a=b=c" has the name "a" and the value "b=c".
    return eq == std::string::npos ? std::string() : item.substr(eq + 1);
}

long StringList::IndexOfName(std::string_view name) const {
    for (size_t i = 0; i < items_.size(); ++i) {
        size_t eq = items_[i].find('=');
        // An item without "=" has no name here, although NameOf answers the whole item for it.
        if (eq == std::string::npos) continue;
        if (Compare(std::string_view(items_[i]).substr(0, eq), name) == 0) return static_cast<long>(i);
    }
    return -1;
}

std::string StringList::Value(std::string_view name) const {
    long i = IndexOfName(name);
    return i < 0 ? std::string() : ValueOf(items_[static_cast<size_t>(i)]);
}

void StringList::SetValue(std::string_view name, std::string_view value) {
    long i = IndexOfName(name);
    if (value.empty()) {
        if (i >= 0) Delete(static_cast<size_t>(i));
        return;
    }
    std::string item = std::string(name) + "=" + std::string(value);
    if (i >= 0)
        items_[static_cast<size_t>(i)] = item;
    else
        Add(std::move(item));
}

std::string StringList::JoinCommaText(const std::vector<std::string>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        const std::string& s = items[i];
        // An empty item is written as "" in quotes, which keeps a list of one empty item distinct
        // from an empty list.
        bool quote = s.empty();
        // Read as unsigned, bytes from 0x80 up, such as those of UTF-8 letters, do not count as
        // blanks.
        for (unsigned char c : s)
            if (c <= ' ' || c == ',' || c == '"') {
                quote = true;
                break;
            }
        if (!quote) {
            out += s;
            continue;
        }
        out += '"';
        for (char c : s) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

std::vector<std::string> StringList::SplitCommaText(std::string_view text) {
    std::vector<std::string> items;
    size_t p = 0, n = text.size();
    auto isBlank = [&](size_t i) { return i < n && static_cast<unsigned char>(text[i]) <= ' '; };
    while (isBlank(p)) ++p;
    while (p < n) {
        std::string item;
        if (text[p] == '"') {
            ++p;
            while (p < n) {
                if (text[p] == '"') {
                    // A doubled quote inside a quoted item stands for one quote, a single one
                    // closes the item, and a missing closing quote lets it run to the end of the
                    // text.
                    if (p + 1 < n && text[p + 1] == '"') {
                        item += '"';
                        p += 2;
                        continue;
                    }
                    ++p;
                    break;
                }
                item += text[p++];
            }
        } else {
            size_t start = p;
            while (p < n && static_cast<unsigned char>(text[p]) > ' ' && text[p] != ',') ++p;
            item.assign(text.substr(start, p - start));
        }
        items.push_back(std::move(item));
        while (isBlank(p)) ++p;
        if (p < n && text[p] == ',') {
            // A comma as the very last character is followed by one more empty item: "a," gives
            // "a" and "". The loop would otherwise end without adding it.
            if (p + 1 == n) items.emplace_back();
            do ++p;
            while (isBlank(p));
        }
    }
    return items;
}

std::string StringList::CommaText() const { return JoinCommaText(items_); }

void StringList::SetCommaText(std::string_view text) {
    // The items go before the text is read, so text must not be a view into one of them.
    items_.clear();
    for (auto& s : SplitCommaText(text)) Add(std::move(s));
}

std::string StringList::Text() const {
    std::string out;
    for (const auto& s : items_) {
        out += s;
        out += "\r\n";
    }
    return out;
}

void StringList::SetText(std::string_view text) {
    items_.clear();
    size_t p = 0;
    while (p < text.size()) {
        size_t end = text.find_first_of("\r\n", p);
        if (end == std::string_view::npos) {
            Add(std::string(text.substr(p)));
            break;
        }
        Add(std::string(text.substr(p, end - p)));
        p = end + 1;
        // CR LF counts as one line end, so "a", CR LF, CR LF, "b" gives three items with an empty
        // one in the middle. A line end closing the text adds no empty item.
        if (text[end] == '\r' && p < text.size() && text[p] == '\n') ++p;
    }
}

}  // namespace tellar
