#pragma once
// The open connections, HTTP and WebSocket alike, and the clients of the live stream. Both
// lists are touched only on the bridge's one thread (the io_context's), so nothing is locked;
// each session enters itself when it starts and leaves in its destructor.
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "stats.h"

class Connection {
public:
    // Closes the socket; the pending operations end with an error and the session goes away.
    virtual void Close() = 0;

protected:
    ~Connection() = default;
};

class Connections {
public:
    explicit Connections(size_t limit) : limit_(limit) {}
    bool Full() const { return open_.size() >= limit_; }
    size_t Open() const { return open_.size(); }
    void Add(Connection* connection);
    void Remove(Connection* connection);
    // A connection that waits for a request holds nothing that anyone sees: a browser keeps
    // up to six of them open for a while after loading the page, so five browsers would
    // otherwise fill the limit and the sixth would get no page at all.
    void SetWaiting(Connection* connection, bool waiting);
    // Makes room for one more by closing the connection that has waited longest for a
    // request; false when every open one is busy or live.
    bool CloseLongestWaiting();
    void CloseAll();

private:
    size_t limit_;
    std::vector<Connection*> open_;
    std::vector<Connection*> waiting_;  // in the order they began to wait
};

using Datagram = std::vector<unsigned char>;

class LiveClient {
public:
    // Hands over the newest datagram; the client sends it when it can. Live, it keeps only the
    // newest one while it can't; in a replay (BridgeState::lossless) it queues them all.
    virtual void Offer(const std::shared_ptr<const Datagram>& datagram) = 0;
    // True when the client has room for one more datagram in its queue (a replay's pace).
    virtual bool Ready() const = 0;

protected:
    ~LiveClient() = default;
};

class LiveClients {
public:
    size_t Count() const { return clients_.size(); }
    void Add(LiveClient* client);
    void Remove(LiveClient* client);
    void Publish(const std::shared_ptr<const Datagram>& datagram);
    bool AllReady() const;
    // Told whenever a client has sent a datagram or left: a replay waiting for the slowest
    // client looks again.
    std::function<void()> onChange;
    void Changed() const;

private:
    std::vector<LiveClient*> clients_;
};

// What the sessions share with the bridge: limits, lists and counters.
struct BridgeState {
    explicit BridgeState(size_t connectionLimit, double idleSeconds)
        : connections(connectionLimit), idleSeconds(idleSeconds) {}
    Connections connections;
    LiveClients live;
    BridgeStats stats;
    double idleSeconds;
    // A replay drops nothing: each client queues what it is given, and the replay gives more
    // only when every client has room.
    bool lossless = false;
};
