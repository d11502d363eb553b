// The answers and tables of one virtual domain: the configured answers of
// the statuses 401, 403, 404, 500 and 501, the look of the folder listings,
// the largest script body, the MIME table and the compression table with the
// size above which files go uncompressed. Every operation runs under the
// object's one lock and copies values in and out, except the lookups of
// requests (the MIME type, the compression level and limit), which read the
// thread's snapshot of the tables (see ThreadSnapshot.h).
//
// Table rows are an extension list (extensions without the dot, separated by
// single blanks), "*", and the value (everything after the first "*").
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/web/site/ThreadSnapshot.h"
#include "platform/StringList.h"

namespace tellar {

// The look of folder listings.
struct HTMLPreferences {
    std::string Header;
    std::string Footer;
    std::string Title;
    std::string BackgroundColor;
    std::string TopPanelColor;
    std::string OddRowColor;
    std::string EvenRowColor;
    std::string LinkColor;
    std::string ActiveLinkColor;
    std::string VisitedLinkColor;
    std::string PlainTextColor;
    std::string FontFace;
    int32_t FontSize = 0;

    bool operator==(const HTMLPreferences&) const = default;
};

class httpDomainParameters {
public:
    httpDomainParameters() = default;
    httpDomainParameters(const httpDomainParameters&) = delete;
    httpDomainParameters& operator=(const httpDomainParameters&) = delete;

    std::string GetError401Answer() const;
    std::string GetError403Answer() const;
    std::string GetError404Answer() const;
    std::string GetError500Answer() const;
    std::string GetError501Answer() const;
    void SetError401Answer(const std::string& text);
    void SetError403Answer(const std::string& text);
    void SetError404Answer(const std::string& text);
    void SetError500Answer(const std::string& text);
    void SetError501Answer(const std::string& text);

    // An independent copy.
    HTMLPreferences GetHTMLPreferences() const;
    void SetHTMLPreferences(const HTMLPreferences& look);

    // In MiB.
    int32_t GetMaxPostSize() const;
    void SetMaxPostSize(int32_t mebibytes);

    void AddMIMERow(const std::string& row);
    size_t GetMIMERowCount() const;
    std::string GetMIMERow(size_t index) const;
    // The type of the first row whose list holds the extension as a whole
    // word (letter case ignored); "application/octet-stream" when none does.
    std::string GetMIMEType(const std::string& extension) const;
    // The same for a request, from the thread's snapshot: valid until the
    // next lookup of a domain's tables on the calling thread.
    const std::string& MIMETypeOf(std::string_view extension) const;
    // Per row that holds a "*": the list and the type.
    void GetMIMETypes(StringList& extensionLists, StringList& types) const;
    // Replaces the table with one row per index below both list sizes.
    void SetMIMETypes(const StringList& extensionLists, const StringList& types);

    void AddCompressionRow(const std::string& row);
    size_t GetCompressionRowCount() const;
    std::string GetCompressionRow(size_t index) const;
    // The level of the first row that names the extension; "0" when none
    // does. The extension "folder" stands for folder listings.
    std::string GetCompressionLevel(const std::string& extension) const;
    const std::string& CompressionLevelOf(std::string_view extension) const;
    void GetCompressionTypes(StringList& extensionLists, StringList& levels) const;
    void SetCompressionTypes(const StringList& extensionLists, const StringList& levels);

    // In bytes.
    int64_t GetCompressionMaxSize() const;
    void SetCompressionMaxSize(int64_t bytes);

private:
    // Extension (lower case) -> the value of the first row naming it.
    using RowIndex = std::unordered_map<std::string, std::string>;
    // What requests read: both indexes and the compression limit.
    struct RequestTables {
        RowIndex mime, compression;
        int64_t compressionMaxSize = 0;
    };
    const RequestTables& Tables() const;
    static RowIndex MakeIndex(const StringList& rows);
    static const std::string& Find(const RowIndex& index, std::string_view extension, const std::string& none);
    static void Split(const StringList& rows, StringList& lists, StringList& values);
    static void Join(StringList& rows, const StringList& lists, const StringList& values);

    mutable std::shared_mutex lock_;
    std::string error401_, error403_, error404_, error500_, error501_;
    HTMLPreferences look_;
    int32_t maxPostSize_ = 0;
    StringList mimeRows_;
    StringList compressionRows_;
    int64_t compressionMaxSize_ = 0;
    // Made from the rows when first needed after a change.
    threadSnapshot<RequestTables> tables_;
};

// True when the blank-separated list names the extension as a whole word,
// letter case ignored.
bool ExtensionListHolds(std::string_view list, std::string_view extension);

}  // namespace tellar
