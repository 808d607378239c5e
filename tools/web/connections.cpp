/*
 * Keeps the lists of open connections and live clients, and picks who gives way when a limit is
 * reached. Admit and AdmitLive may close another connection but leave entering the newcomer to
 * Add. The lists don't own their pointers, so a session must be removed before it is destroyed.
 */
#include "connections.h"

#include <algorithm>

namespace {

template <typename T>
void Erase(std::vector<T*>& list, T* item) {
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

}  // namespace

size_t Connections::Live() const {
    return static_cast<size_t>(std::count_if(open_.begin(), open_.end(),
                                             [](Connection* c) { return c->status.live; }));
}

void Connections::Add(Connection* connection) {
    if (std::find(open_.begin(), open_.end(), connection) == open_.end())
        open_.push_back(connection);
}

void Connections::Remove(Connection* connection) { Erase(open_, connection); }

// Relies on Close taking the connection out of open_ at once, so the slot is free on return. The
// loop only chooses, since closing there would change the list it walks.
template <typename Filter>
bool Connections::MakeRoom(Filter filter, double now) {
    Connection* waiting = nullptr;
    Connection* notReading = nullptr;
    for (Connection* c : open_) {
        if (!filter(c)) continue;
        const ConnectionStatus& s = c->status;
        if (s.waitingForRequestSince >= 0 &&
            (!waiting || s.waitingForRequestSince < waiting->status.waitingForRequestSince))
            waiting = c;
        if (s.writingSince >= 0 && now - s.writingSince >= limits_.notReadingSeconds &&
            (!notReading || s.writingSince < notReading->status.writingSince))
            notReading = c;
    }
    // A wait for a request, however short, goes before a stalled write: of one waiting 0.1 s and
    // one stuck writing for 1.5 s, the first is closed.
    Connection* leaving = waiting ? waiting : notReading;
    if (!leaving) return false;
    leaving->Close();
    return true;
}

bool Connections::Admit(uint32_t address, double now) {
    constexpr uint32_t thisComputer = 0x7f000001;  // 127.0.0.1
    size_t fromAddress = static_cast<size_t>(std::count_if(
        open_.begin(), open_.end(), [&](Connection* c) { return c->status.address == address; }));
    if (address != thisComputer && fromAddress >= limits_.perAddress &&
        !MakeRoom([&](Connection* c) { return c->status.address == address; }, now))
        return false;
    // Room made above counts here: with 32 open, 8 of them from this address, one closes, 31
    // remain and no second one has to go.
    if (open_.size() >= limits_.total && !MakeRoom([](Connection*) { return true; }, now))
        return false;
    return true;
}

bool Connections::AdmitLive(double now) {
    // By default 32 - 4 = 28 slots. keptForPages must not exceed total, or the unsigned difference
    // wraps.
    if (Live() < limits_.total - limits_.keptForPages) return true;
    return MakeRoom([](Connection* c) { return c->status.live; }, now);
}

void Connections::TickAll(double now) {
    // A tick may close a connection, which then leaves the list.
    std::vector<Connection*> open = open_;
    for (Connection* connection : open) connection->Tick(now);
}

void Connections::ShutdownAll() {
    std::vector<Connection*> open = open_;
    for (Connection* connection : open) connection->Shutdown();
}

void Connections::CloseAll() {
    std::vector<Connection*> open = open_;
    for (Connection* connection : open) connection->Close();
}

void LiveClients::Add(LiveClient* client) {
    if (std::find(clients_.begin(), clients_.end(), client) != clients_.end()) return;
    clients_.push_back(client);
    if (onJoin) onJoin(client);
}

void LiveClients::Remove(LiveClient* client) {
    // A repeated Remove ends here, so onLeave runs once per stay in the list.
    if (std::find(clients_.begin(), clients_.end(), client) == clients_.end()) return;
    Erase(clients_, client);
    if (onLeave) onLeave(client);
    Changed();
}

void LiveClients::Publish(const std::shared_ptr<const Datagram>& datagram,
                          const std::shared_ptr<const LiveNote>& note) {
    // Walks the list itself, so Offer must not add or remove a client.
    for (LiveClient* client : clients_) client->Offer(datagram, note);
}

void LiveClients::Announce(const std::shared_ptr<const LiveNote>& note) {
    for (LiveClient* client : clients_) client->Announce(note);
}

bool LiveClients::AllReady() const {
    // True for an empty list: there is no client to wait for.
    return std::all_of(clients_.begin(), clients_.end(),
                       [](const LiveClient* client) { return client->Ready(); });
}

void LiveClients::Changed() const {
    if (onChange) onChange();
}
