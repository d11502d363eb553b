/*
 * Keeps the seven rights of an entry as bits of one atomic byte and converts them to and from
 * letters or a struct. The named setters and getters all pass through SetRight and GetRight, which
 * hold the range check. FormatLetters and Rights load the byte once, so their seven answers belong
 * to the same moment even while another thread changes a right.
 */
#include "engine/web/site/HttpPerUserPermissions.h"

namespace tellar {

namespace {

// The index is the right number. The two "d" differ by position alone: "-d-----" is Delete and
// "--d----" is Download.
constexpr char kLetters[7] = {'u', 'd', 'd', 'm', 'r', 'i', 'l'};

// Right 2 gives 4, and the default rights give 4 + 32 + 64 = 100.
constexpr uint8_t Bit(int number) { return static_cast<uint8_t>(1u << number); }

// Download, Inherit and List: a new entry's rights.
constexpr uint8_t kDefaultBits = Bit(kRightDownload) | Bit(kRightInherit) | Bit(kRightList);

}  // namespace

httpPerUserPermissions::httpPerUserPermissions(std::string name, bool isGroup)
    : name_(std::move(name)), isGroup_(isGroup), bits_(kDefaultBits) {}

void httpPerUserPermissions::SetRight(int number, bool v) {
    if (number < 0 || number > 6) return;
    // The atomic "or" and "and" touch one bit, so two threads setting different rights do not undo
    // each other. A separate load and store could lose one of the changes.
    if (v)
        bits_.fetch_or(Bit(number), std::memory_order_relaxed);
    else
        bits_.fetch_and(static_cast<uint8_t>(~Bit(number)), std::memory_order_relaxed);
}

bool httpPerUserPermissions::GetRight(int number) const {
    if (number < 0 || number > 6) return false;
    return (bits_.load(std::memory_order_relaxed) & Bit(number)) != 0;
}

void httpPerUserPermissions::SetUpload(bool v) { SetRight(kRightUpload, v); }
bool httpPerUserPermissions::GetUpload() const { return GetRight(kRightUpload); }
void httpPerUserPermissions::SetDelete(bool v) { SetRight(kRightDelete, v); }
bool httpPerUserPermissions::GetDelete() const { return GetRight(kRightDelete); }
void httpPerUserPermissions::SetDownload(bool v) { SetRight(kRightDownload, v); }
bool httpPerUserPermissions::GetDownload() const { return GetRight(kRightDownload); }
void httpPerUserPermissions::SetMkdir(bool v) { SetRight(kRightMkdir, v); }
bool httpPerUserPermissions::GetMkdir() const { return GetRight(kRightMkdir); }
void httpPerUserPermissions::SetRmdir(bool v) { SetRight(kRightRmdir, v); }
bool httpPerUserPermissions::GetRmdir() const { return GetRight(kRightRmdir); }
void httpPerUserPermissions::SetInherit(bool v) { SetRight(kRightInherit, v); }
bool httpPerUserPermissions::GetInherit() const { return GetRight(kRightInherit); }
void httpPerUserPermissions::SetList(bool v) { SetRight(kRightList, v); }
bool httpPerUserPermissions::GetList() const { return GetRight(kRightList); }

void httpPerUserPermissions::ParseLetters(const std::string& letters) {
    if (letters.size() < 7) {
        bits_.fetch_or(kDefaultBits, std::memory_order_relaxed);
        return;
    }
    // The new value is built from zero and stored at once, which clears the rights not named.
    // "--d--ilh" gives 100; the eighth character is not looked at.
    uint8_t bits = 0;
    for (int n = 0; n < 7; ++n)
        if (letters[static_cast<size_t>(n)] == kLetters[n]) bits |= Bit(n);
    bits_.store(bits, std::memory_order_relaxed);
}

std::string httpPerUserPermissions::FormatLetters(bool isHomeFolder) const {
    const uint8_t bits = bits_.load(std::memory_order_relaxed);
    std::string text;
    for (int n = 0; n < 7; ++n) text += (bits & Bit(n)) ? kLetters[n] : '-';
    // The home mark is not part of the bits; the caller supplies it. A new entry on the home
    // folder reads "--d--ilh".
    text += isHomeFolder ? 'h' : '-';
    return text;
}

perDirectoryPermissions httpPerUserPermissions::Rights() const {
    const uint8_t bits = bits_.load(std::memory_order_relaxed);
    auto has = [bits](int number) { return static_cast<uint8_t>((bits & Bit(number)) ? 1 : 0); };
    perDirectoryPermissions rights;
    // The struct declares its fields in another order than the right numbers, so they are set by
    // name.
    rights.Upload = has(kRightUpload);
    rights.Delete = has(kRightDelete);
    rights.Download = has(kRightDownload);
    rights.Mkdir = has(kRightMkdir);
    rights.Rmdir = has(kRightRmdir);
    rights.Inherit = has(kRightInherit);
    rights.List = has(kRightList);
    return rights;
}

}  // namespace tellar
