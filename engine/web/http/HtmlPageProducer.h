// HTML templates filled by tags: the page producer of the single-threaded
// HTTP component. A template holds tags "<#NAME>" (the prefix "#" can be
// changed) that are replaced by values, and blocks "<#TABLE_ROWS name>" ...
// "</#TABLE_ROWS>" (or "<#/TABLE_ROWS>") that are repeated once per row a row
// getter gives.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tellar {

// Names to texts; names compare ignoring letter case.
class TStringIndex {
public:
    void Add(std::string name, std::string value);
    // Sets value only when the name is there.
    bool Find(std::string_view name, std::string& value) const;
    void Clear() { entries_.clear(); }
    size_t Count() const { return entries_.size(); }

private:
    std::vector<std::pair<std::string, std::string>> entries_;
};

// Called for each row of a TABLE_ROWS block: tableName (its parameters,
// upper case, trimmed), row (from 1), the row's values to fill, more (set it
// false when there is no such row), and the caller's data.
using TRowGetter =
    std::function<void(const std::string& tableName, int row, TStringIndex& tagData, bool& more, void* userData)>;

// The tag prefix in force; answers the previous one.
std::string HtmlPageProducerSetTagPrefix(const std::string& prefix);

// Copies the template text to out, filling tags from tagIndex and blocks
// through rowGetter, then CR LF. False for an empty template.
bool HtmlPageProducerFromMemory(std::string_view buffer, const TStringIndex& tagIndex, std::string& out,
                                void* userData, const TRowGetter& rowGetter);

// Fills the template file with tags, a list of name, value, name, value...
// An odd number of items, or a file that cannot be read, gives a short page
// that says so.
void HtmlPageProducer(const std::string& htmlFile, const std::vector<std::string>& tags, std::string& out,
                      void* userData, const TRowGetter& rowGetter);

}  // namespace tellar
