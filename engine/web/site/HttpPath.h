// One web folder of a virtual domain: its physical path, whether clients
// must authenticate there, the users and groups listed on it (who may
// authenticate on a protected folder), and one permission entry per user or
// group with rights there. A new folder is open and has the entry "Guest"
// with the default rights.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "engine/web/site/HttpPerUserPermissions.h"
#include "engine/web/site/ThreadSnapshot.h"
#include "platform/StringList.h"

namespace tellar {

class httpPath {
public:
    using Entry = std::shared_ptr<httpPerUserPermissions>;

    httpPath();
    httpPath(const httpPath&) = delete;
    httpPath& operator=(const httpPath&) = delete;

    std::string GetPath() const;
    void SetPath(const std::string& path);
    bool GetRequireAuthorization() const;
    void SetRequireAuthorization(bool flag);

    // Adds the name to the groups or users list unless it is there (letter
    // case ignored); true when added.
    bool AddName(const std::string& name, bool isGroup);
    // Takes the name off that list, then removes its entry; answers whether
    // an entry was removed.
    bool RemoveName(const std::string& name, bool isGroup);
    // The user is listed, else the group is listed.
    bool HasName(const std::string& user, const std::string& group) const;
    void SetUsersText(const std::string& text);
    void SetGroupsText(const std::string& text);
    // Protected: the listed users but "Guest", last to first, each + CR LF;
    // open: "Guest" + CR LF.
    std::string GetUsersText() const;
    // Protected: the listed groups in order, each + CR LF; open: empty.
    std::string GetGroupsText() const;

    size_t GetEntryCount() const;
    Entry GetEntry(size_t index) const;
    std::vector<Entry> Entries() const;
    // Appends an entry with the default rights (no check for a held one).
    Entry AddEntry(const std::string& name, bool isGroup);
    Entry FindEntry(const std::string& name, bool isGroup) const;
    bool HasEntry(const std::string& name, bool isGroup) const;
    // Removes the first entry of that name, of either kind.
    bool RemoveEntry(const std::string& name);
    // The rights of the name's group entry, else its user entry; none
    // without either.
    std::optional<perDirectoryPermissions> GetRights(const std::string& name) const;
    bool GetRight(const std::string& name, int number) const;
    void SetRight(const std::string& name, int number, bool flag);
    void ClearEntries();

private:
    Entry EntryOf(const std::string& name) const;
    // The name's group entry, else its user entry, in a list of entries.
    static const httpPerUserPermissions* EntryIn(const std::vector<Entry>& entries, const std::string& name);
    // What requests read: the thread's copy of the entry list (the rights
    // are read from the entries themselves), taken again after a change of
    // the list; valid until the next read of a folder's list on the thread.
    const std::vector<Entry>& EntriesHere() const;

    mutable std::mutex fieldsLock_;
    std::string path_;
    // Every request of the folder reads the flag and the entries: the flag
    // without a lock, the lists and entries under shared locks.
    std::atomic<bool> requireAuthorization_{false};
    mutable std::shared_mutex listsLock_;
    StringList users_;
    StringList groups_;
    mutable std::shared_mutex entriesLock_;
    std::vector<Entry> entries_;
    threadSnapshot<std::vector<Entry>> entriesCopy_;
};

}  // namespace tellar
