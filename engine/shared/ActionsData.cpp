/*
 * Turns a session's record into one comma text and keeps those texts in a list, with a map from
 * each connection to its row's position. Rows are only replaced or appended, and Clear empties
 * list and map under one lock, so a stored position stays valid. Taking out a single row would
 * shift the rows behind it and break the map.
 */
#include "engine/shared/ActionsData.h"

#include "platform/StringList.h"

namespace tellar {

std::string actionsData::RowText() const {
    StringList row;
    row.Add(PeerAddress);
    row.Add(PeerPort);
    row.Add(Tls ? User + " SSL" : User);
    row.Add(Group);
    row.Add(Country);
    row.Add(Folder);
    row.Add(LastCommand);
    row.Add(std::to_string(ActivityCode));
    row.Add(Progress);
    return row.CommaText();
}

void OnlineUsersTable::Update(std::unique_ptr<actionsData> record) {
    if (!record) return;
    Update(record->PeerAddress, record->PeerPort, record->RowText());
}

void OnlineUsersTable::Update(const std::string& address, const std::string& port, std::string row) {
    std::string key;
    key.reserve(address.size() + 1 + port.size());
    key += address;
    key += ' ';  // neither an address nor a port holds a blank
    key += port;
    std::lock_guard<std::mutex> hold(lock_);
    // For a known key this leaves the stored position alone. A new key gets the count before the
    // append, which is the index its row is about to have: with 3 rows, index 3.
    const auto [found, added] = index_.try_emplace(std::move(key), rows_.Count());
    if (added)
        rows_.Add(std::move(row));
    else
        rows_[found->second] = std::move(row);
}

void OnlineUsersTable::Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    rows_.Clear();
    index_.clear();
}

std::string OnlineUsersTable::Text() const {
    std::lock_guard<std::mutex> hold(lock_);
    return rows_.CommaText();
}

StringList OnlineUsersTable::Rows() const {
    std::lock_guard<std::mutex> hold(lock_);
    return rows_;
}

size_t OnlineUsersTable::Count() const {
    std::lock_guard<std::mutex> hold(lock_);
    return rows_.Count();
}

}  // namespace tellar
