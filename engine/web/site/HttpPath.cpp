/*
 * Answers who is listed on a web folder and which rights a name has there, while other threads may
 * change both. The path, the name lists and the entries have a lock each, and no method here holds
 * two of them at once. Lookups by name walk the thread's copy from EntriesHere, so a method that
 * changes entries_ must call entriesCopy_.Changed() afterwards or threads go on using the old
 * list. Changing a right needs no such call, because the copies share the entry objects.
 */
#include "engine/web/site/HttpPath.h"

#include "platform/TextCase.h"

namespace tellar {

namespace {

using Lock = std::lock_guard<std::mutex>;
using Exclusive = std::unique_lock<std::shared_mutex>;
using Shared = std::shared_lock<std::shared_mutex>;

}  // namespace

// No lock or Changed() is needed, as no other thread can know the folder yet.
httpPath::httpPath() { entries_.push_back(std::make_shared<httpPerUserPermissions>("Guest", false)); }

std::string httpPath::GetPath() const {
    Lock hold(fieldsLock_);
    return path_;
}

void httpPath::SetPath(const std::string& path) {
    Lock hold(fieldsLock_);
    path_ = path;
}

bool httpPath::GetRequireAuthorization() const { return requireAuthorization_.load(std::memory_order_relaxed); }

void httpPath::SetRequireAuthorization(bool flag) { requireAuthorization_.store(flag, std::memory_order_relaxed); }

// The search and the insertion share one exclusive lock, so two threads cannot both add the same
// name. No permission entry is created; that is AddEntry's task.
bool httpPath::AddName(const std::string& name, bool isGroup) {
    Exclusive hold(listsLock_);
    StringList& list = isGroup ? groups_ : users_;
    if (list.IndexOf(name) >= 0) return false;
    list.Add(name);
    return true;
}

// The inner block frees listsLock_ before RemoveEntry takes entriesLock_. A name that was listed
// but had no entry is taken off and still answers false.
bool httpPath::RemoveName(const std::string& name, bool isGroup) {
    {
        Exclusive hold(listsLock_);
        StringList& list = isGroup ? groups_ : users_;
        long i = list.IndexOf(name);
        if (i >= 0) list.Delete(static_cast<size_t>(i));
    }
    return RemoveEntry(name);
}

bool httpPath::HasName(const std::string& user, const std::string& group) const {
    Shared hold(listsLock_);
    if (users_.IndexOf(user) >= 0) return true;
    // An empty group means the user has none, so it is not looked up.
    return !group.empty() && groups_.IndexOf(group) >= 0;
}

void httpPath::SetUsersText(const std::string& text) {
    StringList lines;
    lines.SetText(text);
    Exclusive hold(listsLock_);
    users_ = lines;
}

void httpPath::SetGroupsText(const std::string& text) {
    StringList lines;
    lines.SetText(text);
    Exclusive hold(listsLock_);
    groups_ = lines;
}

std::string httpPath::GetUsersText() const {
    Shared hold(listsLock_);
    if (!GetRequireAuthorization()) return "Guest\r\n";
    std::string text;
    // The index is unsigned, so it is tested before it is lowered: a count of 3 visits 2, 1, 0.
    // Users "ann", "Guest", "bob" give "bob" and then "ann".
    for (size_t i = users_.Count(); i-- > 0;)
        if (users_[i] != "Guest") text += users_[i] + "\r\n";
    return text;
}

std::string httpPath::GetGroupsText() const {
    Shared hold(listsLock_);
    if (!GetRequireAuthorization()) return "";
    std::string text;
    for (const auto& name : groups_) text += name + "\r\n";
    return text;
}

size_t httpPath::GetEntryCount() const {
    Shared hold(entriesLock_);
    return entries_.size();
}

httpPath::Entry httpPath::GetEntry(size_t index) const {
    Shared hold(entriesLock_);
    // An index past the end gives null. The shared pointer keeps the entry alive even if it is
    // removed from the folder meanwhile.
    return index < entries_.size() ? entries_[index] : nullptr;
}

std::vector<httpPath::Entry> httpPath::Entries() const {
    Shared hold(entriesLock_);
    return entries_;
}

httpPath::Entry httpPath::AddEntry(const std::string& name, bool isGroup) {
    auto entry = std::make_shared<httpPerUserPermissions>(name, isGroup);
    {
        Exclusive hold(entriesLock_);
        entries_.push_back(entry);
    }
    // Called after the entry is in the list, so a copy taken again because of this call includes
    // it.
    entriesCopy_.Changed();
    return entry;
}

const std::vector<httpPath::Entry>& httpPath::EntriesHere() const {
    return entriesCopy_.Read([this] { return Entries(); });
}

httpPath::Entry httpPath::FindEntry(const std::string& name, bool isGroup) const {
    for (const auto& e : EntriesHere())
        if (e->IsGroup() == isGroup && SameText(e->GetName(), name)) return e;
    return nullptr;
}

bool httpPath::HasEntry(const std::string& name, bool isGroup) const {
    for (const auto& e : EntriesHere())
        if (e->IsGroup() == isGroup && SameText(e->GetName(), name)) return true;
    return false;
}

bool httpPath::RemoveEntry(const std::string& name) {
    bool removed = false;
    {
        Exclusive hold(entriesLock_);
        for (auto it = entries_.begin(); it != entries_.end(); ++it)
            if (SameText((*it)->GetName(), name)) {
                entries_.erase(it);
                removed = true;
                // The erase invalidates the iterator, so the loop has to stop here.
                break;
            }
    }
    if (removed) entriesCopy_.Changed();
    return removed;
}

httpPath::Entry httpPath::EntryOf(const std::string& name) const {
    if (auto group = FindEntry(name, true)) return group;
    return FindEntry(name, false);
}

// One pass gives the group precedence: with user "ann" at 0 and group "ann" at 4, the user is
// remembered and the group returned. The raw pointer lasts as long as the list passed in holds the
// entry.
const httpPerUserPermissions* httpPath::EntryIn(const std::vector<Entry>& entries, const std::string& name) {
    const httpPerUserPermissions* user = nullptr;
    for (const auto& e : entries) {
        if (!SameText(e->GetName(), name)) continue;
        if (e->IsGroup()) return e.get();
        if (!user) user = e.get();
    }
    return user;
}

std::optional<perDirectoryPermissions> httpPath::GetRights(const std::string& name) const {
    const httpPerUserPermissions* entry = EntryIn(EntriesHere(), name);
    if (!entry) return std::nullopt;
    return entry->Rights();
}

bool httpPath::GetRight(const std::string& name, int number) const {
    const httpPerUserPermissions* entry = EntryIn(EntriesHere(), name);
    return entry && entry->GetRight(number);
}

void httpPath::SetRight(const std::string& name, int number, bool flag) {
    // A name without an entry is ignored; none is created.
    if (auto entry = EntryOf(name)) entry->SetRight(number, flag);
}

void httpPath::ClearEntries() {
    {
        Exclusive hold(entriesLock_);
        entries_.clear();
    }
    // "Guest" goes too, so lookups find nothing until entries are added again.
    entriesCopy_.Changed();
}

}  // namespace tellar
