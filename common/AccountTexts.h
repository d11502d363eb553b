// What the account files of both server kinds can hold and give back
// unchanged, and the account import text: one line per account with the
// name, one blank and the password.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tellar {

// An account name becomes a section name and a part of file names: it must
// pass IsSafeNamePart and hold no "]".
bool IsStorableAccountName(const std::string& name);
// A password is stored in its scrambled form, which may not hold a line
// break (the bytes 0xF2 and 0xF5 would become CR and LF).
bool IsStorablePassword(const std::string& password);

struct ImportedAccount {
    std::string name;
    std::string password;
};

// How one store judges the names of an import.
struct AccountImportRules {
    // The stored form of a name (the FTP side folds "ftp" into "anonymous").
    std::function<std::string(const std::string&)> normalize;
    // A name that needs no password in the text.
    std::function<bool(const std::string&)> passwordOptional;
    // A name that belongs to an account outside the importing group.
    std::function<bool(const std::string&)> takenElsewhere;
    // A further check of names the store can hold (none: every name that
    // IsStorableAccountName passes).
    std::function<bool(const std::string&)> storable;
};

// Splits the text into lines (CR, LF or CR LF) and checks every line before
// any is accepted; blank lines are passed over. A name holding "-", "*", "."
// or "/" (or one that cannot be stored), a missing or unstorable password,
// a name taken elsewhere and a name given twice are refused with an error
// text that ends with the line number. True with every account in out.
bool ParseAccountImport(const std::string& text, const AccountImportRules& rules, std::vector<ImportedAccount>& out,
                        std::string& errorText);

}  // namespace tellar
