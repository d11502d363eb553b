/*
 * Keeps the settings of one web domain and answers lookups by file extension. Plain settings are
 * read and written under lock_. The two tables are stored as text rows; a change to them or to the
 * compression limit is written under the lock and then announced with tables_.Changed(). Request
 * lookups go through Tables(), which has MakeIndex turn the rows into hash indexes after a change,
 * and then through Find. Any new setter of table data needs the same order: write, release the
 * lock, announce.
 */
#include "engine/web/site/HttpDomainParameters.h"

#include "platform/TextCase.h"

namespace tellar {

namespace {

// The type of a file whose extension no row names (the one HTTP gives data
// of no known kind).
constexpr const char* kUnlistedType = "application/octet-stream";

using Lock = std::lock_guard<std::shared_mutex>;
// Requests read the tables all the time: readers share the lock.
using ReadLock = std::shared_lock<std::shared_mutex>;

}  // namespace

namespace {

// Calls f with each word of a blank-separated list, blanks only between
// words: an empty list, a leading, trailing or doubled blank give an empty
// word. Stops when f answers true.
template <class F>
bool AnyListWord(std::string_view list, F f) {
    // "htm html" gives the ranges 0 to 3 and 4 to 8. After a trailing blank, start equals the
    // list's size, so the last word is empty and the loop still ends.
    size_t start = 0;
    for (;;) {
        size_t end = list.find(' ', start);
        if (end == std::string_view::npos) end = list.size();
        if (f(list.substr(start, end - start))) return true;
        if (end == list.size()) return false;
        start = end + 1;
    }
}

}  // namespace

// Whole words are compared, so "htm" does not match a list that holds just "html". An empty
// extension matches where the list yields an empty word.
bool ExtensionListHolds(std::string_view list, std::string_view extension) {
    return AnyListWord(list, [&](std::string_view word) { return SameText(word, extension); });
}

// Each use defines one getter and setter pair. The getter returns a copy made under the lock, so a
// later Set does not change a text already handed out.
#define TELLAR_ANSWER(Get, Set, member)                               \
    std::string httpDomainParameters::Get() const {                   \
        Lock hold(lock_);                                             \
        return member;                                                \
    }                                                                 \
    void httpDomainParameters::Set(const std::string& text) {         \
        Lock hold(lock_);                                             \
        member = text;                                                \
    }

TELLAR_ANSWER(GetError401Answer, SetError401Answer, error401_)
TELLAR_ANSWER(GetError403Answer, SetError403Answer, error403_)
TELLAR_ANSWER(GetError404Answer, SetError404Answer, error404_)
TELLAR_ANSWER(GetError500Answer, SetError500Answer, error500_)
TELLAR_ANSWER(GetError501Answer, SetError501Answer, error501_)

#undef TELLAR_ANSWER

HTMLPreferences httpDomainParameters::GetHTMLPreferences() const {
    Lock hold(lock_);
    return look_;
}

void httpDomainParameters::SetHTMLPreferences(const HTMLPreferences& look) {
    Lock hold(lock_);
    look_ = look;
}

// The shared lock lets several threads read the size at once; SetMaxPostSize still waits until
// they are done.
int32_t httpDomainParameters::GetMaxPostSize() const {
    ReadLock hold(lock_);
    return maxPostSize_;
}

void httpDomainParameters::SetMaxPostSize(int32_t mebibytes) {
    Lock hold(lock_);
    maxPostSize_ = mebibytes;
}

httpDomainParameters::RowIndex httpDomainParameters::MakeIndex(const StringList& rows) {
    // Every word of a row's list (as ExtensionListHolds reads it) leads to
    // the row's value; an earlier row keeps its words.
    RowIndex made;
    for (const auto& row : rows) {
        const size_t star = row.find('*');
        // A row without a "*" has no value. A row that starts with one would put the empty
        // extension into the index, so both are passed over.
        if (star == std::string::npos || star == 0) continue;
        AnyListWord(std::string_view(row).substr(0, star), [&](std::string_view word) {
            // emplace leaves a key that is already there alone, which makes the first row win.
            // "htm html*text/html" adds two keys with the same value; the false answer keeps
            // AnyListWord going through the whole list.
            made.emplace(LowerAscii(word), row.substr(star + 1));
            return false;
        });
    }
    return made;
}

const httpDomainParameters::RequestTables& httpDomainParameters::Tables() const {
    return tables_.Read([this] {
        // One lock covers both indexes and the limit, so a snapshot never mixes two states. Since
        // lock_ is taken here, a caller of Tables() must not hold it already.
        Lock hold(lock_);
        RequestTables made;
        made.mime = MakeIndex(mimeRows_);
        made.compression = MakeIndex(compressionRows_);
        made.compressionMaxSize = compressionMaxSize_;
        return made;
    });
}

// The result refers either into the index or to none itself, so none must outlive the call; the
// callers pass function statics.
const std::string& httpDomainParameters::Find(const RowIndex& index, std::string_view extension,
                                              const std::string& none) {
    // Extensions are short: folded into a buffer of the thread, no allocation.
    thread_local std::string key;
    key.assign(extension);
    // Must fold as MakeIndex folded the keys: "HTML" is looked up as "html".
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    const auto found = index.find(key);
    return found == index.end() ? none : found->second;
}

// Appends to both outputs without clearing them, one entry each per row, so their indexes stay
// matched. "a*b*c" splits into "a" and "b*c".
void httpDomainParameters::Split(const StringList& rows, StringList& lists, StringList& values) {
    for (const auto& row : rows) {
        const size_t star = row.find('*');
        if (star == std::string::npos) continue;
        lists.Add(row.substr(0, star));
        values.Add(row.substr(star + 1));
    }
}

// The shorter input decides: three lists and two values make two rows. The old rows are cleared
// first, so rows must not be one of the inputs.
void httpDomainParameters::Join(StringList& rows, const StringList& lists, const StringList& values) {
    rows.Clear();
    for (size_t i = 0; i < lists.Count() && i < values.Count(); ++i) rows.Add(lists[i] + "*" + values[i]);
}

void httpDomainParameters::AddMIMERow(const std::string& row) {
    {
        Lock hold(lock_);
        mimeRows_.Add(row);
    }
    // Announced after the write: a thread that rebuilt its snapshot before the row was stored
    // would otherwise keep the old table.
    tables_.Changed();
}

size_t httpDomainParameters::GetMIMERowCount() const {
    Lock hold(lock_);
    return mimeRows_.Count();
}

std::string httpDomainParameters::GetMIMERow(size_t index) const {
    Lock hold(lock_);
    // The index is checked under the same lock as the read, so a table that shrank since
    // GetMIMERowCount gives an empty text.
    return index < mimeRows_.Count() ? mimeRows_[index] : std::string();
}

std::string httpDomainParameters::GetMIMEType(const std::string& extension) const {
    return MIMETypeOf(extension);
}

const std::string& httpDomainParameters::MIMETypeOf(std::string_view extension) const {
    static const std::string unlisted(kUnlistedType);
    return Find(Tables().mime, extension, unlisted);
}

void httpDomainParameters::GetMIMETypes(StringList& extensionLists, StringList& types) const {
    Lock hold(lock_);
    Split(mimeRows_, extensionLists, types);
}

void httpDomainParameters::SetMIMETypes(const StringList& extensionLists, const StringList& types) {
    {
        Lock hold(lock_);
        Join(mimeRows_, extensionLists, types);
    }
    tables_.Changed();
}

void httpDomainParameters::AddCompressionRow(const std::string& row) {
    {
        Lock hold(lock_);
        compressionRows_.Add(row);
    }
    tables_.Changed();
}

size_t httpDomainParameters::GetCompressionRowCount() const {
    Lock hold(lock_);
    return compressionRows_.Count();
}

std::string httpDomainParameters::GetCompressionRow(size_t index) const {
    Lock hold(lock_);
    return index < compressionRows_.Count() ? compressionRows_[index] : std::string();
}

std::string httpDomainParameters::GetCompressionLevel(const std::string& extension) const {
    return CompressionLevelOf(extension);
}

const std::string& httpDomainParameters::CompressionLevelOf(std::string_view extension) const {
    static const std::string none("0");
    return Find(Tables().compression, extension, none);
}

void httpDomainParameters::GetCompressionTypes(StringList& extensionLists, StringList& levels) const {
    Lock hold(lock_);
    Split(compressionRows_, extensionLists, levels);
}

void httpDomainParameters::SetCompressionTypes(const StringList& extensionLists, const StringList& levels) {
    {
        Lock hold(lock_);
        Join(compressionRows_, extensionLists, levels);
    }
    tables_.Changed();
}

// Read from the snapshot and not from the field, which is why SetCompressionMaxSize has to
// announce its change although no row changes.
int64_t httpDomainParameters::GetCompressionMaxSize() const { return Tables().compressionMaxSize; }

void httpDomainParameters::SetCompressionMaxSize(int64_t bytes) {
    {
        Lock hold(lock_);
        compressionMaxSize_ = bytes;
    }
    tables_.Changed();
}

}  // namespace tellar
