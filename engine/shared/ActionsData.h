// One connection's row in the administrators' list of online clients, as a
// session of any server reports it, and the list itself: one row per
// connection (who, from where, doing what, how far) rebuilt on every
// housekeeping tick. The connections' loops write, the administration side
// reads.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/StringList.h"

namespace tellar {

class actionsData {
public:
    std::string User;
    std::string Group;
    std::string PeerAddress;
    std::string PeerPort;
    std::string Country;
    std::string LastCommand;
    std::string Folder;
    int ActivityCode = 0;
    const void* Connection = nullptr;  // the reporting session; never shown
    std::string Progress;
    bool Tls = false;

    // The nine columns as comma text: address, port, user (+ " SSL"), group,
    // country, folder, last command, activity code, progress.
    std::string RowText() const;
};

// The rows of the connected sessions, identified by address and port. A
// report finds its connection's row by an index, not by reading the others:
// thousands of connections report on every tick.
class OnlineUsersTable {
public:
    // Replaces the row with the record's address and port, or appends it.
    void Update(std::unique_ptr<actionsData> record);
    // The same for a row already written as comma text.
    void Update(const std::string& address, const std::string& port, std::string row);
    void Clear();
    // Comma text of all rows (each row one quoted item).
    std::string Text() const;
    StringList Rows() const;
    size_t Count() const;

private:
    mutable std::mutex lock_;
    StringList rows_;
    std::unordered_map<std::string, size_t> index_;  // "address port" -> row
};

}  // namespace tellar
