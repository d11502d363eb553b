// The settings-file reader: the input is a whole file, followed by a few
// writes whose section, key and value come from the input too.
//
// Checked: what the reader made is written back and read again unchanged
// (sections, keys and values in order); a second write of that text is the
// same bytes; every accepted write reads back and survives the round trip;
// refused writes change nothing; the number readers never crash.
#include "FuzzInput.h"

#include "platform/IniFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace tellar;
using namespace tellar::fuzz;

namespace {

const std::string& Folder() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/tellar-fuzz-ini-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        if (!made) Fail("no temporary folder");
        return std::string(made) + "/";
    }();
    return folder;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) Fail("cannot write the input file");
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) Fail("cannot write the input file");
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

using Contents = std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>;

Contents ContentsOf(const IniFile& ini) {
    Contents contents;
    for (const std::string& section : ini.ReadSections()) contents.emplace_back(section, ini.ReadSectionValues(section));
    return contents;
}

IniFile Reread(const IniFile& ini, const std::string& path) {
    WriteBytes(path, ini.Serialize());
    return IniFile(path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in(data, size);
    // The file is the input up to the first 0xFF 0x00 pair; the rest drives
    // the writes.
    std::string all = in.Rest();
    std::string file = all, writes;
    const size_t cut = all.find(std::string("\xff\x00", 2));
    if (cut != std::string::npos) {
        file = all.substr(0, cut);
        writes = all.substr(cut + 2);
    }
    const std::string path = Folder() + "input.ini";
    const std::string again = Folder() + "again.ini";
    WriteBytes(path, file);

    IniFile ini(path);
    const Contents first = ContentsOf(ini);
    for (const auto& [section, entries] : first) {
        Check(ini.SectionExists(section), "listed section not found", section);
        for (const auto& [key, value] : entries) {
            Check(ini.ReadString(section, key, "\x01none") == value, "listed key reads another value", key);
            (void)ini.ReadInteger(section, key, 0);
            (void)ini.ReadInt64(section, key, 0);
            (void)ini.ReadBool(section, key, false);
            (void)ini.ReadFloat(section, key, 0.0);
        }
    }

    IniFile second = Reread(ini, again);
    Check(ContentsOf(second) == first, "settings changed on a write and read back", file);
    Check(second.Serialize() == ini.Serialize(), "second write differs from the first", file);

    // Writes: section, key, value as length-prefixed runs.
    FuzzInput w(reinterpret_cast<const uint8_t*>(writes.data()), writes.size());
    while (!w.Empty()) {
        const std::string section = w.ShortText();
        const std::string key = w.ShortText();
        const std::string value = w.ShortText();
        const std::string before = ini.Serialize();
        try {
            ini.WriteString(section, key, value);
        } catch (const IniError&) {
            Check(ini.Serialize() == before, "a refused write changed the settings", section + "|" + key);
            continue;
        }
        Check(ini.ReadString(section, key, "\x01none") == value, "written value does not read back", key);
        IniFile reread = Reread(ini, again);
        Check(reread.ReadString(section, key, "\x01none") == value, "written value lost on a write and read back",
              section + "|" + key + "|" + value);
        Check(ContentsOf(reread) == ContentsOf(ini), "settings changed on a write and read back after a write",
              section + "|" + key + "|" + value);
    }
    return 0;
}
