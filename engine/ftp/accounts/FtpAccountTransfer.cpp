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

bool ftpPermissions::ImportUsers(const std::string& text, const std::string& groupName, std::string& errorText,
                                 const std::function<bool(const std::string&)>& keepUnlisted) {
    errorText.clear();
    if (!GroupExists(groupName)) {
        errorText = "Group \"" + groupName + "\" does not exist!";
        return false;
    }
    auto isMember = [&](const std::string& name) {
        auto user = FindUser(name);
        return user && SameText(user->GetGroup(), groupName);
    };
    AccountImportRules rules;
    rules.normalize = [](const std::string& name) { return NormalizeUserName(name); };
    // The anonymous user takes any password, and a member keeps its own when
    // its line gives none.
    rules.passwordOptional = [&](const std::string& name) {
        return NormalizeUserName(name) == "anonymous" || isMember(name);
    };
    // A group's name would hide the user behind the group wherever an
    // account is looked up by name.
    rules.takenElsewhere = [&](const std::string& name) {
        if (FindGroup(name)) return true;
        auto existing = FindUser(name);
        return existing && !SameText(existing->GetGroup(), groupName);
    };
    std::vector<ImportedAccount> accepted;
    if (!ParseAccountImport(text, rules, accepted, errorText)) return false;
    StringList listed;
    for (const auto& entry : accepted) listed.Add(entry.name);
    for (const auto& user : Users()) {
        const std::string name = user->GetName();
        if (!SameText(user->GetGroup(), groupName) || listed.IndexOf(name) >= 0) continue;
        if (keepUnlisted && keepUnlisted(name)) continue;
        RemoveUser(name, true);
    }
    for (auto& entry : accepted) {
        if (auto member = FindUser(entry.name); member && SameText(member->GetGroup(), groupName)) {
            if (!entry.password.empty()) member->SetPassword(entry.password);
        } else {
            AddUser(entry.name, entry.password, groupName);
        }
    }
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
