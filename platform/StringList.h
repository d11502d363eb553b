// A list of texts with the behaviour the settings and protocol code relies on:
// comma text, line text, optional sorting without duplicates, and lookups that
// ignore ASCII case unless told otherwise.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tellar {

class StringList {
public:
    StringList() = default;
    explicit StringList(std::vector<std::string> items) : items_(std::move(items)) {}

    // A sorted list keeps its items in order and drops an item equal to one it
    // holds (Add then answers the index of the held one).
    void SetSorted(bool sorted);
    bool Sorted() const { return sorted_; }
    void SetCaseSensitive(bool caseSensitive);
    bool CaseSensitive() const { return caseSensitive_; }

    size_t Count() const { return items_.size(); }
    bool Empty() const { return items_.empty(); }
    const std::string& operator[](size_t i) const { return items_[i]; }
    std::string& operator[](size_t i) { return items_[i]; }
    const std::vector<std::string>& Items() const { return items_; }
    auto begin() const { return items_.begin(); }
    auto end() const { return items_.end(); }

    size_t Add(std::string item);
    void Insert(size_t index, std::string item);  // unsorted lists only
    void Delete(size_t index);
    void Clear() { items_.clear(); }
    void Sort();

    // Index of the first equal item, or -1.
    long IndexOf(std::string_view item) const;
    bool Contains(std::string_view item) const { return IndexOf(item) >= 0; }
    // For sorted lists: binary search; answers whether found and where the
    // item is or would go.
    bool Find(std::string_view item, size_t& index) const;

    // "name=value" items.
    long IndexOfName(std::string_view name) const;
    std::string Value(std::string_view name) const;
    void SetValue(std::string_view name, std::string_view value);  // empty value deletes
    static std::string NameOf(const std::string& item);
    static std::string ValueOf(const std::string& item);

    // Items joined by commas; an item that is empty or holds a byte of blank or
    // below, a comma or a double quote is quoted with inner quotes doubled.
    std::string CommaText() const;
    // Replaces the items from comma text: items are separated by commas or
    // blanks; a quoted item keeps its blanks and commas.
    void SetCommaText(std::string_view text);
    static std::vector<std::string> SplitCommaText(std::string_view text);
    static std::string JoinCommaText(const std::vector<std::string>& items);

    // Items each followed by CR LF; reading accepts LF, CR LF or CR.
    std::string Text() const;
    void SetText(std::string_view text);

private:
    int Compare(std::string_view a, std::string_view b) const;

    std::vector<std::string> items_;
    bool sorted_ = false;
    bool caseSensitive_ = false;
};

}  // namespace tellar
