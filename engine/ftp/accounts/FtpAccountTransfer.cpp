// Account import and export: the users of one group as plain text, one line
// per user with the name, one blank and the password; and the name lists the
// administration side shows.
#include <set>

#include "common/TextHelpers.h"
#include "engine/ftp/accounts/FtpPermissions.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

using Lock = std::lock_guard<std::mutex>;

struct ImportLine {
    std::string name;
    std::string password;
};

bool HasForbiddenNameChar(const std::string& name) { return name.find_first_of("-*./") != std::string::npos; }

}  // namespace

std::string ftpPermissions::ExportGroupUsers(const std::string& groupName) {
    std::string text;
    for (const auto& user : Users()) {
        if (!SameText(user->GetGroup(), groupName)) continue;
        text += user->GetName() + " " + user->GetPassword() + "\r\n";
    }
    return text;
}

void ftpPermissions::RemoveGroupUsers(const std::string& groupName) {
    std::vector<Account> users = Users();
    for (size_t i = users.size(); i-- > 0;)
        if (SameText(users[i]->GetGroup(), groupName)) RemoveUser(users[i]->GetName(), true);
}

bool ftpPermissions::ImportUsers(const std::string& text, const std::string& groupName, std::string& errorText) {
    errorText.clear();
    if (!GroupExists(groupName)) {
        errorText = "Group \"" + groupName + "\" does not exist!";
        return false;
    }
    StringList lines;
    lines.SetText(text);
    std::vector<ImportLine> accepted;
    StringList seen;
    for (size_t i = 0; i < lines.Count(); ++i) {
        const std::string& line = lines[i];
        std::string number = std::to_string(i + 1);
        if (line.empty()) continue;  // a blank line holds no account
        size_t blank = line.find(' ');
        ImportLine entry;
        entry.name = line.substr(0, blank);
        entry.password = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        if (HasForbiddenNameChar(entry.name) || !IsStorableAccountName(entry.name)) {
            errorText = "Username cannot include \"-*/. (space)\". Error in line: " + number;
            return false;
        }
        // The anonymous user takes any password, so it needs none in the text.
        bool anonymous = NormalizeUserName(entry.name) == "anonymous";
        if ((entry.password.empty() && !anonymous) || !IsStorablePassword(entry.password)) {
            errorText = (entry.password.empty() ? "Password missing for user \"" : "Password cannot be stored for user \"") +
                        entry.name + "\". Error in line: " + number;
            return false;
        }
        entry.name = NormalizeUserName(entry.name);
        auto existing = FindUser(entry.name);
        bool taken = (existing && !SameText(existing->GetGroup(), groupName)) || seen.IndexOf(entry.name) >= 0;
        if (taken) {
            errorText = "Username \"" + entry.name + "\"already exists in another group! Error in line: " + number;
            return false;
        }
        seen.Add(entry.name);
        accepted.push_back(std::move(entry));
    }
    RemoveGroupUsers(groupName);
    for (auto& entry : accepted) AddUser(entry.name, entry.password, groupName);
    return true;
}

StringList ftpPermissions::GetUserNames() {
    Lock hold(userIndexLock_);
    return userIndex_;
}

StringList ftpPermissions::GetGroupNames() {
    Lock hold(groupIndexLock_);
    return groupIndex_;
}

int32_t ftpPermissions::GetGroupCount() {
    Lock hold(groupsLock_);
    return static_cast<int32_t>(groups_.size());
}

StringList ftpPermissions::GetUserGroupPairs() {
    StringList pairs;
    for (const std::string& name : GetUserNames())
        pairs.Add(StringList::JoinCommaText({name, GetUserGroup(name)}));
    return pairs;
}

}  // namespace tellar
