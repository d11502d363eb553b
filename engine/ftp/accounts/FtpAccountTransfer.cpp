// Account import and export: the users of one group as plain text, one line
// per user with the name, one blank and the password; and the name lists the
// administration side shows.
#include "common/AccountTexts.h"
#include "common/TextHelpers.h"
#include "engine/ftp/accounts/FtpPermissions.h"
#include "platform/TextCase.h"

namespace tellar {

namespace {

using Lock = std::lock_guard<std::mutex>;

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
    AccountImportRules rules;
    rules.normalize = [](const std::string& name) { return NormalizeUserName(name); };
    // The anonymous user takes any password, so it needs none in the text.
    rules.passwordOptional = [](const std::string& name) { return NormalizeUserName(name) == "anonymous"; };
    rules.takenElsewhere = [&](const std::string& name) {
        auto existing = FindUser(name);
        return existing && !SameText(existing->GetGroup(), groupName);
    };
    std::vector<ImportedAccount> accepted;
    if (!ParseAccountImport(text, rules, accepted, errorText)) return false;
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
