/*
 * Fills an HTML template by replacing prefixed tags with values from an index and repeating row
 * blocks for as long as a callback supplies rows. The file entry point builds the index from a
 * flat list and passes the text to the memory one, which takes a copy of the shared prefix and
 * runs Fill. Fill copies plain text through, looks up ordinary tags and calls itself for each row
 * of a block, so nested blocks work the same way.
 */
#include "engine/web/http/HtmlPageProducer.h"

#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/FileSystem.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

// Guards tagPrefix, which is shared by the whole process. A page works on its own copy, so a
// change made while it is being filled does not affect it.
std::mutex prefixLock;
std::string tagPrefix = "#";

std::string CurrentPrefix() {
    std::lock_guard<std::mutex> g(prefixLock);
    return tagPrefix;
}

std::string TrimmedUpper(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return UpperAscii(text);
}

// Needs at <= text.size(), or the unsigned subtraction wraps around.
bool StartsNoCase(std::string_view text, size_t at, std::string_view word) {
    return text.size() - at >= word.size() && SameText(text.substr(at, word.size()), word);
}

// Where the block that starts after `from` ends: the position of its closing
// tag and the tag's length; nested blocks are counted.
bool FindBlockEnd(std::string_view text, size_t from, const std::string& prefix, size_t& at, size_t& length) {
    // With the prefix "#", both </#TABLE_ROWS> and <#/TABLE_ROWS> close a block. An inner opening
    // raises depth from 1 to 2, so the first closing tag only brings it back to 1 and the second
    // one ends the outer block.
    const std::string open = "<" + prefix + "TABLE_ROWS";
    const std::string close1 = "</" + prefix + "TABLE_ROWS";
    const std::string close2 = "<" + prefix + "/TABLE_ROWS";
    int depth = 1;
    for (size_t i = from; i < text.size(); ++i) {
        if (text[i] != '<') continue;
        const bool isClose = StartsNoCase(text, i, close1) || StartsNoCase(text, i, close2);
        if (!isClose && StartsNoCase(text, i, open)) {
            ++depth;
            continue;
        }
        if (!isClose) continue;
        if (--depth == 0) {
            size_t end = text.find('>', i);
            if (end == std::string_view::npos) return false;
            at = i;
            length = end + 1 - i;
            return true;
        }
    }
    return false;
}

// Inserted values go straight to out and are not scanned for tags again. A tag missing from the
// index leaves nothing behind, and a tag without '>' is copied as text with all that follows it.
void Fill(std::string_view text, const TStringIndex& index, std::string& out, void* userData,
          const TRowGetter& rowGetter, const std::string& prefix) {
    const std::string tagStart = "<" + prefix;
    size_t position = 0;
    while (position < text.size()) {
        size_t tag = text.find(tagStart, position);
        if (tag == std::string_view::npos) break;
        out.append(text.substr(position, tag - position));
        size_t end = text.find('>', tag);
        if (end == std::string_view::npos) {
            position = tag;
            break;
        }
        // For <#Table_Rows list> this is "Table_Rows list", giving the name TABLE_ROWS and the
        // params LIST; the callback gets its params in upper case.
        std::string_view inside = text.substr(tag + tagStart.size(), end - tag - tagStart.size());
        size_t blank = inside.find_first_of(" \t");
        std::string name = UpperAscii(inside.substr(0, blank));
        std::string params = blank == std::string_view::npos ? "" : TrimmedUpper(inside.substr(blank));
        if (name == "TABLE_ROWS") {
            size_t closeAt = 0, closeLength = 0;
            // Without a closing tag only the opening tag is dropped, and the text behind it is
            // filled once as ordinary text.
            if (!FindBlockEnd(text, end + 1, prefix, closeAt, closeLength)) {
                position = end + 1;
                continue;
            }
            std::string_view block = text.substr(end + 1, closeAt - end - 1);
            // Rows count from 1 and more starts out true, so the callback must set it to false to
            // end the loop; the data of that last call is not used. Without a callback the block
            // vanishes.
            for (int row = 1; rowGetter; ++row) {
                TStringIndex rowData;
                bool more = true;
                rowGetter(params, row, rowData, more, userData);
                if (!more) break;
                // The row's own index replaces the outer one, so a tag inside the block finds only
                // names that the callback added for this row.
                Fill(block, rowData, out, userData, rowGetter, prefix);
            }
            position = closeAt + closeLength;
            continue;
        }
        std::string value;
        if (index.Find(name, value)) out += value;
        position = end + 1;
    }
    if (position < text.size()) out.append(text.substr(position));
}

}  // namespace

void TStringIndex::Add(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }

// The first entry added wins when a name occurs twice; value keeps its old content when nothing
// matches.
bool TStringIndex::Find(std::string_view name, std::string& value) const {
    for (const auto& entry : entries_) {
        if (SameText(entry.first, name)) {
            value = entry.second;
            return true;
        }
    }
    return false;
}

// Returns the previous prefix so that the caller can put it back.
std::string HtmlPageProducerSetTagPrefix(const std::string& prefix) {
    std::lock_guard<std::mutex> g(prefixLock);
    std::string previous = tagPrefix;
    tagPrefix = prefix;
    return previous;
}

bool HtmlPageProducerFromMemory(std::string_view buffer, const TStringIndex& tagIndex, std::string& out,
                                void* userData, const TRowGetter& rowGetter) {
    if (buffer.empty()) return false;
    Fill(buffer, tagIndex, out, userData, rowGetter, CurrentPrefix());
    out += "\r\n";
    return true;
}

// Errors are reported only as a small page in out. The tags alternate name and value: A, 1, B, 2
// makes A=1 and B=2, hence the check for an odd count. An empty file adds nothing to out.
void HtmlPageProducer(const std::string& htmlFile, const std::vector<std::string>& tags, std::string& out,
                      void* userData, const TRowGetter& rowGetter) {
    if (tags.size() % 2 != 0) {
        out += "<HTML><BODY>\r\nOdd number of tags for substition in '" + htmlFile + "'<BR>\r\n</BODY></HTML>\r\n";
        return;
    }
    std::string text;
    const int error = ReadWholeFile(htmlFile, text);
    if (error != 0) {
        out += "<HTML><BODY>\r\nUnable to open '" + htmlFile + "'<BR>\r\nEFOpenError: " + std::strerror(error) +
               "\r\n</BODY></HTML>\r\n";
        return;
    }
    TStringIndex index;
    for (size_t i = 0; i + 1 < tags.size(); i += 2) index.Add(tags[i], tags[i + 1]);
    HtmlPageProducerFromMemory(text, index, out, userData, rowGetter);
}

}  // namespace tellar
