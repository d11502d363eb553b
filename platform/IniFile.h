// In-memory copy of one settings file: the whole file is read when the object
// is made, section and key names compare without regard to ASCII case, values
// are kept byte for byte, and UpdateFile replaces the file atomically.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/FileSystem.h"

namespace tellar {

class IniFile;

// Gathers the writes of one thread: while one is set on a thread, UpdateFile
// there hands the object to it (when Gather answers true) instead of
// writing, and whoever set it writes each gathered file once (WriteNow).
class IniWriteGatherer {
public:
    virtual ~IniWriteGatherer() = default;
    virtual bool Gather(const IniFile& file) = 0;
};

class IniError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class IniFile {
public:
    // Loads the file; a missing file gives an empty object. Throws IniError
    // when the file exists but cannot be read.
    explicit IniFile(std::string path);

    const std::string& FileName() const { return path_; }

    std::string ReadString(const std::string& section, const std::string& key,
                           const std::string& fallback) const;
    // Throws IniError when the section, key or value holds CR or LF (or the
    // section "]", the key "="), leaving the object unchanged.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);

    // Conveniences over the text values; a value that does not convert gives
    // the fallback. Integers accept a leading sign and "0x"/"$" hexadecimal.
    int64_t ReadInt64(const std::string& section, const std::string& key, int64_t fallback) const;
    int ReadInteger(const std::string& section, const std::string& key, int fallback) const;
    bool ReadBool(const std::string& section, const std::string& key, bool fallback) const;
    double ReadFloat(const std::string& section, const std::string& key, double fallback) const;
    void WriteInt64(const std::string& section, const std::string& key, int64_t value);
    void WriteInteger(const std::string& section, const std::string& key, int value);
    void WriteBool(const std::string& section, const std::string& key, bool value);
    void WriteFloat(const std::string& section, const std::string& key, double value);

    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& key) const;
    void DeleteKey(const std::string& section, const std::string& key);
    void EraseSection(const std::string& section);
    // Empties the copy; the next UpdateFile writes whatever the file holds.
    void Clear();

    std::vector<std::string> ReadSections() const;
    std::vector<std::string> ReadSection(const std::string& section) const;  // key names
    std::vector<std::pair<std::string, std::string>> ReadSectionValues(const std::string& section) const;

    // Writes the whole copy back: temporary file, fsync, rename, mode 0600.
    // Throws IniError on failure; the old file is then left as it was. A
    // file that still holds these bytes as this object last read or wrote
    // them is not written again. With a gatherer set on the calling thread
    // that takes the object, the write waits for it.
    void UpdateFile() const;
    // UpdateFile without asking the gatherer.
    void WriteNow() const;

    // The gatherer of the calling thread (null: none); answers the one it
    // replaces.
    static IniWriteGatherer* SetThreadGatherer(IniWriteGatherer* gatherer);

    // The bytes UpdateFile would write.
    std::string Serialize() const;

private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
        std::unordered_map<std::string, size_t> index;  // folded key -> entry
    };

    const Section* Find(const std::string& section) const;
    Section* Find(const std::string& section);
    Section& FindOrAdd(const std::string& section);
    void Parse(const std::string& text);
    void Reindex();

    std::string path_;
    // The file as last read or written through this object.
    mutable KnownFileState disk_;
    std::vector<Section> sections_;
    std::unordered_map<std::string, size_t> sectionIndex_;  // folded name -> section
};

}  // namespace tellar
