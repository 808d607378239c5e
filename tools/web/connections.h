#pragma once
// The open connections, HTTP and WebSocket alike, and the clients of the live stream. Both
// lists are touched only on the bridge's one thread (the io_context's), so nothing is locked;
// each session enters itself when it starts and leaves the moment it is closed (its handlers
// may report later).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "stats.h"

// How many connections the bridge holds, and how long one may keep a write of it waiting.
struct ConnectionLimits {
    size_t total = 32;
    // One computer (a foreign page's tab opening sockets in a loop) never takes them all. A
    // browser opens at most six connections to a host, and the page one WebSocket. Not for
    // 127.0.0.1, this computer itself, where every browser and program of the user's own
    // comes from (several dashboard tabs, a streaming overlay): a foreign page there gets no
    // live slot anyway (its Origin is refused), and what it holds gives way as from anyone.
    size_t perAddress = 8;
    // Never taken by live clients: a new page can always be loaded.
    size_t keptForPages = 4;
    // A write pending this long means the client is not reading: it gives way to a new one.
    double notReadingSeconds = 0.5;
    // And this long, it is dropped whether or not anyone waits.
    double droppedSeconds = 2;
};

// What a session shows the lists: who it is and what it is waiting for. Times are the
// bridge clock's seconds; negative: not waiting for that.
struct ConnectionStatus {
    uint32_t address = 0;  // the client's IPv4 address
    bool live = false;
    double waitingForRequestSince = -1;
    double writingSince = -1;
};

class Connection {
public:
    // Cancels and closes the socket and leaves the lists at once; the pending operations end
    // with an error and the session goes away.
    virtual void Close() = 0;
    // Ctrl+C: a live client that can still take it gets a close frame (1001, going away).
    virtual void Shutdown() = 0;
    // Called a few times a second: the session ends what has taken too long.
    virtual void Tick(double now) = 0;
    ConnectionStatus status;

protected:
    ~Connection() = default;
};

class Connections {
public:
    explicit Connections(const ConnectionLimits& limits) : limits_(limits) {}
    const ConnectionLimits& Limits() const { return limits_; }
    size_t Open() const { return open_.size(); }
    size_t Live() const;
    void Add(Connection* connection);
    void Remove(Connection* connection);
    // Room for a new connection from `address`. Over a limit, a connection that waits for a
    // request makes room (it holds nothing anyone sees: a browser keeps several open for a
    // while after loading the page), the one that has waited longest first; failing that, one
    // that is not reading what is written to it. False when nothing can give way.
    bool Admit(uint32_t address, double now);
    // Room for one more live client, among the slots live clients may have.
    bool AdmitLive(double now);
    void TickAll(double now);
    void ShutdownAll();
    void CloseAll();

private:
    template <typename Filter>
    bool MakeRoom(Filter filter, double now);

    ConnectionLimits limits_;
    std::vector<Connection*> open_;
};

using Datagram = std::vector<unsigned char>;
// A text message of a broker-fed /live (live_notes.h).
using LiveNote = std::string;

class LiveClient {
public:
    // Hands over the newest datagram; the client sends it when it can. Live, it keeps only the
    // newest one while it can't; in a replay (BridgeState::lossless) it queues them all. A
    // `note` (null for none) goes just before the datagram it dates, and gives way with it.
    virtual void Offer(const std::shared_ptr<const Datagram>& datagram,
                       const std::shared_ptr<const LiveNote>& note) = 0;
    // A note of its own, never given way: the newest one is sent before the next datagram.
    virtual void Announce(const std::shared_ptr<const LiveNote>& note) = 0;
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
    void Publish(const std::shared_ptr<const Datagram>& datagram,
                 const std::shared_ptr<const LiveNote>& note = nullptr);
    void Announce(const std::shared_ptr<const LiveNote>& note);
    bool AllReady() const;
    // Told whenever a client has sent a datagram or left: a replay waiting for the slowest
    // client looks again.
    std::function<void()> onChange;
    void Changed() const;
    // Told when a client enters the list and when it leaves it, the client still whole: a
    // broker-fed bridge gives each page a feed of its own (history_feed.h).
    std::function<void(LiveClient*)> onJoin, onLeave;

private:
    std::vector<LiveClient*> clients_;
};

class Clock;
class SitePolicy;
class Notices;

// What the sessions share with the bridge: limits, lists, counters, the names it answers to.
struct BridgeState {
    BridgeState(const ConnectionLimits& limits, double idleSeconds, const Clock& clock,
                SitePolicy& site, Notices& notices)
        : connections(limits), idleSeconds(idleSeconds), clock(clock), site(site),
          notices(notices) {}
    Connections connections;
    LiveClients live;
    BridgeStats stats;
    double idleSeconds;
    const Clock& clock;
    SitePolicy& site;
    Notices& notices;
    // A replay drops nothing: each client queues what it is given, and the replay gives more
    // only when every client has room.
    bool lossless = false;
    // What this bridge answers at /source.json (routes.h): live, unless it replays a file, whose
    // ReplayDescription it then holds from before it serves.
    std::string sourceDescription = "{\"source\":\"live\"}";
    // A broker-fed bridge's link to the broker, as its newest note says it: the first thing a
    // page that opens /live is sent. Null elsewhere.
    std::shared_ptr<const LiveNote> linkNote;
};
