/*
 * Turns an import text into a list of accounts, or into one error text for the first line that
 * fails. Each line is cut into name and password, then judged by the two predicates and the
 * caller's optional callbacks. Accepted entries gather in a local list that reaches the caller
 * only after the last line has passed, so an import is taken whole or not at all.
 */
#include "common/AccountTexts.h"

#include "common/TextHelpers.h"
#include "platform/StringList.h"

namespace tellar {

bool IsStorableAccountName(const std::string& name) {
    return IsSafeNamePart(name) && name.find(']') == std::string::npos;
}

bool IsStorablePassword(const std::string& password) {
    for (unsigned char c : password)
        if (c == 0xF2 || c == 0xF5) return false;
    return true;
}

bool ParseAccountImport(const std::string& text, const AccountImportRules& rules, std::vector<ImportedAccount>& out,
                        std::string& errorText) {
    out.clear();
    errorText.clear();
    StringList lines;
    lines.SetText(text);
    StringList seen;
    std::vector<ImportedAccount> accepted;
    for (size_t i = 0; i < lines.Count(); ++i) {
        const std::string& line = lines[i];
        // Blank lines count too, so the number matches the line's place in the text.
        const std::string number = std::to_string(i + 1);
        if (line.empty()) continue;  // a blank line holds no account
        const size_t blank = line.find(' ');
        ImportedAccount entry;
        entry.name = line.substr(0, blank);
        // Only the first blank separates: "anna my pass" gives the name "anna" and the password
        // "my pass".
        entry.password = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        if (entry.name.find_first_of("-*./") != std::string::npos || !IsStorableAccountName(entry.name) ||
            (rules.storable && !rules.storable(entry.name))) {
            errorText = "Username cannot include \"-*/. (space)\". Error in line: " + number;
            return false;
        }
        const bool optional = rules.passwordOptional && rules.passwordOptional(entry.name);
        if ((entry.password.empty() && !optional) || !IsStorablePassword(entry.password)) {
            errorText = (entry.password.empty() ? "Password missing for user \"" : "Password cannot be stored for user \"") +
                        entry.name + "\". Error in line: " + number;
            return false;
        }
        // From here on the stored form counts, so two spellings that normalize to the same name
        // are caught as duplicates. storable and passwordOptional have judged the name as typed.
        if (rules.normalize) entry.name = rules.normalize(entry.name);
        const bool taken = (rules.takenElsewhere && rules.takenElsewhere(entry.name)) || seen.IndexOf(entry.name) >= 0;
        if (taken) {
            errorText = "Username \"" + entry.name + "\" already exists in another group! Error in line: " + number;
            return false;
        }
        seen.Add(entry.name);
        accepted.push_back(std::move(entry));
    }
    out = std::move(accepted);
    return true;
}

}  // namespace tellar
