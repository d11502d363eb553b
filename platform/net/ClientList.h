// The connections one server holds on its loop: each gets an ID when it is
// added (counting from 1, never reused while the list lives), is found by ID
// or by position, and leaves either at once (Take, for a close that still
// works with the object) or later on the loop (DeferFree, so a connection is
// never freed inside its own event). A limit with a "server full" hook lets
// the server answer a connection over the limit its own way.
//
// Threading: the list belongs to the loop given; every member runs there.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/EventLoop.h"

namespace tellar {

template <class Client>
class ClientList {
public:
    explicit ClientList(EventLoop& loop) : loop_(loop), life_(std::make_shared<int>(0)) {}
    ~ClientList() {
        life_.reset();
        Clear();
    }
    ClientList(const ClientList&) = delete;
    ClientList& operator=(const ClientList&) = delete;

    // The ID the next Add gives.
    uint32_t NextId() const { return counter_ + 1; }
    // Keeps the client (in arrival order) and answers its ID.
    uint32_t Add(std::unique_ptr<Client> client) {
        const uint32_t id = ++counter_;
        clients_.emplace_back(id, std::move(client));
        return id;
    }

    int Count() const { return static_cast<int>(clients_.size()); }
    bool Empty() const { return clients_.empty(); }
    // By position (arrival order); null outside.
    Client* At(int index) const {
        if (index < 0 || index >= Count()) return nullptr;
        return clients_[static_cast<size_t>(index)].second.get();
    }
    Client* Find(uint32_t id) const {
        for (const auto& entry : clients_)
            if (entry.first == id) return entry.second.get();
        return nullptr;
    }
    bool Contains(const Client* client) const { return IdOf(client) != 0; }
    // 0 when the client is not in the list.
    uint32_t IdOf(const Client* client) const {
        for (const auto& entry : clients_)
            if (entry.second.get() == client) return entry.first;
        return 0;
    }

    // Takes the client out now and hands it over (null when not held).
    std::unique_ptr<Client> Take(const Client* client) {
        for (auto it = clients_.begin(); it != clients_.end(); ++it) {
            if (it->second.get() != client) continue;
            std::unique_ptr<Client> owned = std::move(it->second);
            clients_.erase(it);
            return owned;
        }
        return nullptr;
    }
    // Frees the client of that ID on a later turn of the loop (nothing when
    // it has gone by then, or the list has).
    void DeferFree(uint32_t id) {
        std::weak_ptr<int> life = life_;
        loop_.Post([this, life, id] {
            if (life.expired()) return;
            auto it = std::find_if(clients_.begin(), clients_.end(), [id](const auto& e) { return e.first == id; });
            if (it == clients_.end()) return;
            std::unique_ptr<Client> owned = std::move(it->second);
            clients_.erase(it);
        });
    }
    // Frees every client now, last first.
    void Clear() {
        while (!clients_.empty()) {
            std::unique_ptr<Client> owned = std::move(clients_.back().second);
            clients_.pop_back();
        }
    }

    // The limit (0 or less: none) and what a client over it gets.
    int MaxClients = 0;
    std::function<void(Client& client)> OnServerFull;
    // True (and the hook has run) when the list holds more clients than the
    // limit allows: the newest one, client, is the one over it.
    bool CheckFull(Client& client) {
        if (MaxClients <= 0 || Count() <= MaxClients) return false;
        if (OnServerFull) OnServerFull(client);
        return true;
    }

private:
    EventLoop& loop_;
    std::shared_ptr<int> life_;
    uint32_t counter_ = 0;
    std::vector<std::pair<uint32_t, std::unique_ptr<Client>>> clients_;
};

}  // namespace tellar
