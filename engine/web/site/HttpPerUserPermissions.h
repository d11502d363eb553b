// One permission entry of a web folder: the seven rights of one user or
// group there, and their eight-letter text form "udmdril" + "h" as the folder
// records store it ("u" Upload, "d" Delete, "d" Download, "m" Mkdir, "r"
// Rmdir, "i" Inherit, "l" List, then "h" for the domain's home folder).
// Rights are numbered 0 to 6 in that order.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace tellar {

// The rights of one user or group on one web folder, in record order.
struct perDirectoryPermissions {
    uint8_t Mkdir = 0;
    uint8_t Rmdir = 0;
    uint8_t Upload = 0;
    uint8_t Delete = 0;
    uint8_t Download = 0;
    uint8_t Inherit = 0;
    uint8_t List = 0;

    bool operator==(const perDirectoryPermissions&) const = default;
};

// Right numbers, in letter order.
enum WebRightNumber : int {
    kRightUpload = 0,
    kRightDelete = 1,
    kRightDownload = 2,
    kRightMkdir = 3,
    kRightRmdir = 4,
    kRightInherit = 5,
    kRightList = 6,
};

// The letters of a new entry.
inline constexpr const char* kDefaultPermissionLetters = "--d--il";

class httpPerUserPermissions {
public:
    // A new entry has Download, Inherit and List.
    httpPerUserPermissions(std::string name, bool isGroup);
    httpPerUserPermissions(const httpPerUserPermissions&) = delete;
    httpPerUserPermissions& operator=(const httpPerUserPermissions&) = delete;

    // Fixed at creation; read without the lock.
    const std::string& GetName() const { return name_; }
    bool IsGroup() const { return isGroup_; }

    void SetUpload(bool v);
    bool GetUpload() const;
    void SetDelete(bool v);
    bool GetDelete() const;
    void SetDownload(bool v);
    bool GetDownload() const;
    void SetMkdir(bool v);
    bool GetMkdir() const;
    void SetRmdir(bool v);
    bool GetRmdir() const;
    void SetInherit(bool v);
    bool GetInherit() const;
    void SetList(bool v);
    bool GetList() const;

    // By right number; a number outside 0 to 6 sets nothing and reads false.
    void SetRight(int number, bool v);
    bool GetRight(int number) const;

    // A text of fewer than 7 characters sets Download, Inherit and List and
    // leaves the others; otherwise each of the first seven positions sets its
    // right exactly when it holds that right's letter (case-sensitive).
    void ParseLetters(const std::string& letters);
    // Seven letters or "-", then "h" or "-".
    std::string FormatLetters(bool isHomeFolder) const;

    // All seven rights at once.
    perDirectoryPermissions Rights() const;

private:
    const std::string name_;
    const bool isGroup_;
    // Bit n holds right number n: every request reads them, so they are read
    // (all seven at once) and changed without a lock.
    std::atomic<uint8_t> bits_;
};

}  // namespace tellar
