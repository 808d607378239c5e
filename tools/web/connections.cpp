#include "connections.h"

#include <algorithm>

namespace {

template <typename T>
void Erase(std::vector<T*>& list, T* item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

void Connections::Add(Connection* connection) { open_.push_back(connection); }

void Connections::Remove(Connection* connection) { Erase(open_, connection); }

void Connections::CloseAll() {
    // Close may end a session at once, which then leaves the list.
    std::vector<Connection*> open = open_;
    for (Connection* connection : open) connection->Close();
}

void LiveClients::Add(LiveClient* client) { clients_.push_back(client); }

void LiveClients::Remove(LiveClient* client) { Erase(clients_, client); }

void LiveClients::Publish(const std::shared_ptr<const Datagram>& datagram) {
    for (LiveClient* client : clients_) client->Offer(datagram);
}
