#include "connections.h"

#include <algorithm>

namespace {

template <typename T>
void Erase(std::vector<T*>& list, T* item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

void Connections::Add(Connection* connection) { open_.push_back(connection); }

void Connections::Remove(Connection* connection) {
    Erase(open_, connection);
    Erase(waiting_, connection);
}

void Connections::SetWaiting(Connection* connection, bool waiting) {
    Erase(waiting_, connection);
    if (waiting) waiting_.push_back(connection);
}

bool Connections::CloseLongestWaiting() {
    if (waiting_.empty()) return false;
    Connection* longest = waiting_.front();
    // It leaves the count now: its session ends only when its cancelled read reports back.
    Remove(longest);
    longest->Close();
    return true;
}

void Connections::CloseAll() {
    // Close may end a session at once, which then leaves the list.
    std::vector<Connection*> open = open_;
    for (Connection* connection : open) connection->Close();
}

void LiveClients::Add(LiveClient* client) { clients_.push_back(client); }

void LiveClients::Remove(LiveClient* client) {
    Erase(clients_, client);
    Changed();
}

void LiveClients::Publish(const std::shared_ptr<const Datagram>& datagram) {
    for (LiveClient* client : clients_) client->Offer(datagram);
}

bool LiveClients::AllReady() const {
    return std::all_of(clients_.begin(), clients_.end(),
                       [](const LiveClient* client) { return client->Ready(); });
}

void LiveClients::Changed() const {
    if (onChange) onChange();
}
