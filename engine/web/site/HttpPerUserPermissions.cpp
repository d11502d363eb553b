#include "engine/web/site/HttpPerUserPermissions.h"

namespace tellar {

namespace {

using Lock = std::lock_guard<std::mutex>;

constexpr char kLetters[7] = {'u', 'd', 'd', 'm', 'r', 'i', 'l'};

}  // namespace

httpPerUserPermissions::httpPerUserPermissions(std::string name, bool isGroup)
    : name_(std::move(name)), isGroup_(isGroup) {
    rights_.Download = 1;
    rights_.Inherit = 1;
    rights_.List = 1;
}

uint8_t* httpPerUserPermissions::Slot(int number) {
    switch (number) {
        case kRightUpload: return &rights_.Upload;
        case kRightDelete: return &rights_.Delete;
        case kRightDownload: return &rights_.Download;
        case kRightMkdir: return &rights_.Mkdir;
        case kRightRmdir: return &rights_.Rmdir;
        case kRightInherit: return &rights_.Inherit;
        case kRightList: return &rights_.List;
        default: return nullptr;
    }
}

void httpPerUserPermissions::SetRight(int number, bool v) {
    Lock hold(lock_);
    if (uint8_t* slot = Slot(number)) *slot = v ? 1 : 0;
}

bool httpPerUserPermissions::GetRight(int number) const {
    Lock hold(lock_);
    uint8_t* slot = const_cast<httpPerUserPermissions*>(this)->Slot(number);
    return slot && *slot != 0;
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
    Lock hold(lock_);
    if (letters.size() < 7) {
        rights_.Download = 1;
        rights_.Inherit = 1;
        rights_.List = 1;
        return;
    }
    for (int n = 0; n < 7; ++n) *Slot(n) = letters[static_cast<size_t>(n)] == kLetters[n] ? 1 : 0;
}

std::string httpPerUserPermissions::FormatLetters(bool isHomeFolder) const {
    std::string text;
    {
        Lock hold(lock_);
        auto* self = const_cast<httpPerUserPermissions*>(this);
        for (int n = 0; n < 7; ++n) text += *self->Slot(n) ? kLetters[n] : '-';
    }
    text += isHomeFolder ? 'h' : '-';
    return text;
}

perDirectoryPermissions httpPerUserPermissions::Rights() const {
    Lock hold(lock_);
    return rights_;
}

}  // namespace tellar
