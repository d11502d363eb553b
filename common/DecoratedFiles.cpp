#include "common/DecoratedFiles.h"

#include <vector>

#include "common/TextHelpers.h"
#include "platform/DirectoryScanner.h"

namespace tellar {

SystemTime FileTimeOf(int64_t sec, int32_t nsec) {
    SystemTime t = DateTimeToSystemTime(UnixToDateTime(sec, 0));
    t.wMilliseconds = static_cast<uint16_t>(nsec / 1000000);
    return t;
}

namespace {

// Splits a path into its folder part (with its trailing separator) and the
// last component. Both "/" and "\" end a folder part.
void SplitLast(const std::string& path, std::string& folder, std::string& name) {
    size_t at = path.find_last_of("/\\");
    if (at == std::string::npos) {
        folder.clear();
        name = path;
    } else {
        folder = path.substr(0, at + 1);
        name = path.substr(at + 1);
    }
}

// The base and the extension ("." included) of a file name.
void SplitExtension(const std::string& name, std::string& base, std::string& extension) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos) {
        base = name;
        extension.clear();
    } else {
        base = name.substr(0, dot);
        extension = name.substr(dot);
    }
}

// Finds the decoration of a file name: position of its "@" and the length
// of the tag. False when the name has no "@".
bool FindDecoration(const std::string& name, size_t& at, size_t& length) {
    at = name.rfind('@');
    if (at == std::string::npos) return false;
    size_t dot = name.find('.', at + 1);
    size_t end = dot == std::string::npos ? name.size() : name.rfind('.');
    length = end - at - 1;
    return true;
}

bool HasControlByte(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

std::string StripOneSlash(const std::string& path) {
    std::string text = path;
    if (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

uint64_t FileSizeOfPath(const std::string& path) {
    FileFacts facts;
    if (ReadFileFacts(StripOneSlash(path), facts) != 0) return 0;
    return facts.isFolder ? 0 : facts.size;
}

bool FolderExists(const std::string& path) { return IsExistingFolder(StripOneSlash(path)); }

SystemTime FileModifiedTime(const std::string& path) {
    FileFacts facts;
    if (ReadFileFacts(StripOneSlash(path), facts) != 0) return SystemTime{};
    return FileTimeOf(facts.modifiedSec, facts.modifiedNsec);
}

SystemTime FileCreatedTime(const std::string& path) {
    FileFacts facts;
    if (ReadFileFacts(StripOneSlash(path), facts) != 0) return SystemTime{};
    return FileTimeOf(facts.createdSec, facts.createdNsec);
}

void ListFolder(const std::string& folder, StringList& folders, StringList& files, bool includeFiles, bool& found) {
    DirectoryScanner scanner;
    bool any = scanner.FindFirst(folder, "*");
    found = any || scanner.Error() == 0;
    for (; any; any = scanner.FindNext()) {
        const ScanEntry& entry = scanner.Entry();
        if (entry.facts.isFolder) folders.Add(JoinPath(folder, entry.name));
        else if (includeFiles) files.Add(JoinPath(folder, entry.name));
    }
}

bool IsValidPathText(const std::string& text) {
    if (text.empty() || HasControlByte(text)) return false;
    return text.find_first_of("?\"<|\\") == std::string::npos;
}

bool IsValidFileName(const std::string& text, bool pathMode) {
    if (text.empty() || HasControlByte(text)) return false;
    return text.find_first_of(pathMode ? "?\"<>|/" : "?\"<>|/:\\") == std::string::npos;
}

// A tag never leads out of the file's folder: bytes that would are replaced.
static std::string SafeTag(const std::string& tag) {
    if (IsSafeNamePart(tag)) return tag;
    std::string safe;
    for (unsigned char c : tag) safe += (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) ? '_' : static_cast<char>(c);
    size_t at;
    while ((at = safe.find("..")) != std::string::npos) safe.replace(at, 2, "__");
    return safe;
}

std::string DecorateFileName(const std::string& name, const std::string& tag) {
    std::string folder, file, base, extension;
    SplitLast(name, folder, file);
    SplitExtension(file, base, extension);
    return folder + base + "@" + SafeTag(tag) + extension;
}

std::string ResolveDecoratedFile(std::string& path, bool checkFile, bool checkFolder) {
    if ((checkFile && IsExistingFile(path)) || (checkFolder && IsExistingFolder(path))) return path;
    std::string folder, file, base, extension;
    SplitLast(path, folder, file);
    if (file.empty()) return "0";
    SplitExtension(file, base, extension);
    const std::string head = base + "@";
    // The scanner looks only at names of the decorated form (the mask a
    // superset: a byte the mask language would read as special matches any
    // byte there), so a folder of many other files costs no look at each.
    std::string mask = head + "*" + extension;
    for (char& c : mask)
        if (&c != &mask[head.size()] && (c == '*' || c == '?')) c = '?';
    std::string best;
    DirectoryScanner scanner;
    for (bool any = scanner.FindFirst(folder.empty() ? "." : folder, mask); any; any = scanner.FindNext()) {
        const std::string& name = scanner.Entry().name;
        if (name.size() <= head.size() + extension.size()) continue;  // the tag may not be empty
        if (name.compare(0, head.size(), head) != 0) continue;
        if (name.compare(name.size() - extension.size(), extension.size(), extension) != 0) continue;
        if (best.empty() || name < best) best = name;
    }
    if (best.empty()) return "0";
    path = folder + best;
    return path;
}

bool DecoratedFileExists(const std::string& path, bool enabled) {
    if (!enabled) return false;
    std::string plain = StripDecoration(path);
    return ResolveDecoratedFile(plain, true, true) != "0";
}

std::string UndecoratedName(const std::string& nameOrPath) {
    std::string folder, file;
    SplitLast(nameOrPath, folder, file);
    size_t at = 0, length = 0;
    if (!FindDecoration(file, at, length)) return nameOrPath;
    return folder + file.erase(at, length + 1);
}

std::string StripDecoration(const std::string& path) { return UndecoratedName(path); }

std::string DecorationOf(const std::string& nameOrPath) {
    std::string folder, file;
    SplitLast(nameOrPath, folder, file);
    size_t at = 0, length = 0;
    if (!FindDecoration(file, at, length)) return std::string();
    return file.substr(at + 1, length);
}

}  // namespace tellar
