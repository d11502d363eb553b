/*
 * Holds a settings file as an ordered vector of sections, each with an ordered vector of entries,
 * and answers lookups through hash maps from the lower-cased name to a position in those vectors.
 * The constructor fills them through Parse, and the typed readers and writers all go through
 * ReadString and WriteString. Changes stay in memory until UpdateFile, which either hands the
 * object to the calling thread's gatherer or has WriteNow serialize it. Positions in the maps must
 * match the vectors, so whatever erases an element rebuilds the map beside it.
 */
#include "platform/IniFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/FileSystem.h"
#include "platform/Numbers.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

// An LF inside a name or value would split its line in two on the next load, and Parse drops a CR
// at a line's end.
bool HasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

std::string TrimBlanks(std::string_view t) {
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    return std::string(t);
}

// Keys are found as the file reads them back: without surrounding blanks,
// in any letter case.
std::string FoldedKey(const std::string& key) { return LowerAscii(TrimBlanks(key)); }

}  // namespace

// A missing file, or a path with a non-folder on the way, leaves disk_ unknown, so the first
// UpdateFile does write. After a load, disk_ remembers the raw text rather than what Serialize
// gives: a file laid out differently is rewritten by UpdateFile even when no value changed.
IniFile::IniFile(std::string path) : path_(std::move(path)) {
    std::string text;
    int err = ReadWholeFile(path_, text);
    if (err == ENOENT || err == ENOTDIR) return;
    if (err != 0) throw IniError("cannot read " + path_ + ": " + std::strerror(err));
    Parse(text);
    RememberFileState(path_, text, disk_);
}

// Accepts LF and CRLF line ends and a last line without either. Comments, blank lines and lines
// before the first section are not stored, so they are gone from the file after a rewrite. A
// section that appears twice is merged into its first occurrence.
void IniFile::Parse(const std::string& text) {
    Section* current = nullptr;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::string_view probe = line;
        while (!probe.empty() && (probe.front() == ' ' || probe.front() == '\t')) probe.remove_prefix(1);
        if (probe.empty() || probe.front() == ';') continue;
        if (probe.front() == '[') {
            size_t close = probe.find(']');
            // For "[net]" the bracket is at 4, so 3 characters from position 1 give "net". Text
            // after the bracket is ignored, and without a bracket the rest of the line is the
            // name. Blanks inside the brackets belong to the name.
            std::string name(probe.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
            current = &FindOrAdd(name);
            continue;
        }
        if (!current) continue;
        // Only the first "=" separates, and only the key is trimmed: " a = 1=2" gives key "a" and
        // value " 1=2". A line without "=" becomes a key with an empty value.
        size_t eq = line.find('=');
        std::string key = TrimBlanks(line.substr(0, eq));
        std::string value = eq == std::string_view::npos ? std::string() : std::string(line.substr(eq + 1));
        if (key.empty()) continue;
        std::string folded = LowerAscii(key);
        if (current->index.count(folded)) continue;  // the first of two equal keys is the one read
        current->index.emplace(folded, current->entries.size());
        current->entries.emplace_back(std::move(key), std::move(value));
    }
}

// The pointer leads into sections_, so adding or erasing a section may invalidate it.
const IniFile::Section* IniFile::Find(const std::string& section) const {
    auto it = sectionIndex_.find(LowerAscii(section));
    return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

IniFile::Section* IniFile::Find(const std::string& section) {
    auto it = sectionIndex_.find(LowerAscii(section));
    return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

// A new section keeps the spelling given here; later calls in another letter case find it and
// leave the name alone. The size is read before the push because it is the position the new
// section will get.
IniFile::Section& IniFile::FindOrAdd(const std::string& section) {
    if (Section* s = Find(section)) return *s;
    sectionIndex_.emplace(LowerAscii(section), sections_.size());
    sections_.push_back(Section{section, {}, {}});
    return sections_.back();
}

// Needed after an erase, since every later section moves down by one place and its stored position
// would be wrong.
void IniFile::Reindex() {
    sectionIndex_.clear();
    for (size_t i = 0; i < sections_.size(); ++i) sectionIndex_.emplace(LowerAscii(sections_[i].name), i);
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& fallback) const {
    const Section* s = Find(section);
    if (!s) return fallback;
    auto it = s->index.find(FoldedKey(key));
    return it == s->index.end() ? fallback : s->entries[it->second].second;
}

// All checks come before FindOrAdd, so a refused call does not even leave an empty section behind.
void IniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value))
        throw IniError("line break in settings section, key or value");
    // Parse ends the name at the first "]", so "a]b" would come back as "a".
    if (section.find(']') != std::string::npos) throw IniError("\"]\" in settings section name");
    std::string trimmedKey = TrimBlanks(key);
    // These keys would not read back as written: "a=b" with value "c" would return as key "a" with
    // value "b=c", and a leading "[" or ";" would make the line a section or a comment.
    if (trimmedKey.empty() || trimmedKey.find('=') != std::string::npos || trimmedKey.front() == '[' ||
        trimmedKey.front() == ';')
        throw IniError("invalid settings key \"" + key + "\"");
    Section& s = FindOrAdd(section);
    std::string folded = LowerAscii(trimmedKey);
    auto it = s.index.find(folded);
    if (it != s.index.end()) {
        // The entry keeps its place and the spelling of its key; only the value changes.
        s.entries[it->second].second = value;
    } else {
        s.index.emplace(folded, s.entries.size());
        s.entries.emplace_back(trimmedKey, value);
    }
}

int64_t IniFile::ReadInt64(const std::string& section, const std::string& key, int64_t fallback) const {
    auto v = ParseInt64(ReadString(section, key, ""));
    return v ? *v : fallback;
}

// A number outside the 32-bit range gives the fallback instead of being cut: 3000000000 is above
// 2147483647.
int IniFile::ReadInteger(const std::string& section, const std::string& key, int fallback) const {
    auto v = ParseInt64(ReadString(section, key, ""));
    if (!v || *v < INT32_MIN || *v > INT32_MAX) return fallback;
    return static_cast<int>(*v);
}

// The words are tried first, in any letter case, then a number, where everything but 0 is true:
// "2" reads as true.
bool IniFile::ReadBool(const std::string& section, const std::string& key, bool fallback) const {
    std::string text = ReadString(section, key, "");
    if (SameText(text, "true")) return true;
    if (SameText(text, "false")) return false;
    auto v = ParseInt64(text);
    return v ? *v != 0 : fallback;
}

double IniFile::ReadFloat(const std::string& section, const std::string& key, double fallback) const {
    auto v = ParseDouble(ReadString(section, key, ""));
    return v ? *v : fallback;
}

void IniFile::WriteInt64(const std::string& section, const std::string& key, int64_t value) {
    WriteString(section, key, std::to_string(value));
}

void IniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
    WriteString(section, key, std::to_string(value));
}

void IniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

void IniFile::WriteFloat(const std::string& section, const std::string& key, double value) {
    WriteString(section, key, FormatDouble(value));
}

bool IniFile::SectionExists(const std::string& section) const { return Find(section) != nullptr; }

bool IniFile::ValueExists(const std::string& section, const std::string& key) const {
    const Section* s = Find(section);
    return s && s->index.count(FoldedKey(key));
}

// Erasing shifts the later entries down, so the section's index is rebuilt from the entries. The
// section itself stays, even when its last key goes.
void IniFile::DeleteKey(const std::string& section, const std::string& key) {
    Section* s = Find(section);
    if (!s) return;
    auto it = s->index.find(FoldedKey(key));
    if (it == s->index.end()) return;
    s->entries.erase(s->entries.begin() + static_cast<long>(it->second));
    s->index.clear();
    for (size_t i = 0; i < s->entries.size(); ++i) s->index.emplace(LowerAscii(s->entries[i].first), i);
}

void IniFile::EraseSection(const std::string& section) {
    auto it = sectionIndex_.find(LowerAscii(section));
    if (it == sectionIndex_.end()) return;
    sections_.erase(sections_.begin() + static_cast<long>(it->second));
    Reindex();
}

void IniFile::Clear() {
    sections_.clear();
    sectionIndex_.clear();
    disk_ = KnownFileState{};
}

std::vector<std::string> IniFile::ReadSections() const {
    std::vector<std::string> names;
    names.reserve(sections_.size());
    for (const auto& s : sections_) names.push_back(s.name);
    return names;
}

std::vector<std::string> IniFile::ReadSection(const std::string& section) const {
    std::vector<std::string> keys;
    if (const Section* s = Find(section))
        for (const auto& e : s->entries) keys.push_back(e.first);
    return keys;
}

std::vector<std::pair<std::string, std::string>> IniFile::ReadSectionValues(const std::string& section) const {
    if (const Section* s = Find(section)) return s->entries;
    return {};
}

// Sections and keys come out in the order they were first seen, with CRLF line ends and one blank
// line between sections: A with x=1 and an empty B give "[A]", "x=1", "", "[B]".
std::string IniFile::Serialize() const {
    std::string out;
    for (size_t i = 0; i < sections_.size(); ++i) {
        if (i > 0) out += "\r\n";
        out += '[';
        out += sections_[i].name;
        out += "]\r\n";
        for (const auto& e : sections_[i].entries) {
            out += e.first;
            out += '=';
            out += e.second;
            out += "\r\n";
        }
    }
    return out;
}

namespace {

thread_local IniWriteGatherer* threadGatherer = nullptr;

}  // namespace

// Returning the previous gatherer lets a caller put it back when done, so uses can nest on one
// thread.
IniWriteGatherer* IniFile::SetThreadGatherer(IniWriteGatherer* gatherer) {
    IniWriteGatherer* before = threadGatherer;
    threadGatherer = gatherer;
    return before;
}

void IniFile::UpdateFile() const {
    // The gatherer gets a reference, not bytes: the content is serialized only when WriteNow runs,
    // so changes made until then are included.
    if (threadGatherer && threadGatherer->Gather(*this)) return;
    WriteNow();
}

void IniFile::WriteNow() const {
    // disk_ is mutable so that this const method can note what the file holds after the write.
    int err = WriteFileIfChanged(path_, Serialize(), 0600, disk_);
    if (err != 0) throw IniError("cannot write " + path_ + ": " + std::strerror(err));
}

}  // namespace tellar
