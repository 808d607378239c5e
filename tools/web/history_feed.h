#pragma once
// One engineer's page fed from the rig's stream on the broker (rig_history.h): the session so
// far, from its first datagram (session_start.h), as fast as the page takes it, then on live
// with no gap and nothing twice, each datagram after a note with the rig's arrival time, as
// a broker-fed /live sends it (live_notes.h). The page's race clock runs on those times, so a
// race given in seconds looks as it did at the rig.
//
// The datagrams come from an ephemeral pull consumer that starts at the session's first stream
// sequence and delivers every later one in order: history and live are one sequence, so the
// hand-over has nothing to join. A pull asks for no more than the page has room for, and
// nothing is pulled while it has none: a slow page holds the stream back, never loses a
// datagram. The consumer is made again from the sequence after the last one given to the page
// whenever it is lost (the broker restarted, the link came back, the server removed it after a
// long wait); what comes twice is known by its sequence and left out.
//
// While more of the race so far is right behind, the datagrams go to the page in batches
// (history_batch.h), each with its rig time and how many are still to come, so that a page
// opened at lap 30 has laps 1 to 29 in seconds; the page draws once it has the newest.
//
// Without a stream (none made, no JetStream, or not allowed) the page gets the rig's subject
// live, from now on, as before streams. Runs on the bridge's one thread; a feed lives exactly
// as long as its page is on the live list.
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "connections.h"
#include "history_batch.h"
#include "nats/client.h"
#include "nats/jetstream.h"
#include "nats/requests.h"
#include "session_start.h"

class HistoryFeed : public std::enable_shared_from_this<HistoryFeed> {
public:
    using Say = std::function<void(const std::string& line)>;
    HistoryFeed(boost::asio::io_context& io, NatsClient& client, NatsRequests& requests,
                const std::string& rig, LiveClient& page, BridgeStats& stats, int number, Say say);
    void Start();
    // The page may have room again, or the client's link changed.
    void Poke();
    // Removes the consumer; nothing reaches the page after it.
    void Stop();

    uint64_t Given() const { return given_; }       // datagrams handed to the page
    uint64_t Repeated() const { return repeated_; }  // came twice, left out

private:
    enum class Phase { Idle, Locating, Searching, Creating, Following, LiveOnly, Stopped };

    void Locate();
    void OnInfo(const NatsMessage* answer);
    void OnNewest(const JetStreamStreamState& state, const NatsMessage* answer);
    void Search();
    void Follow(uint64_t firstSeq);
    void CreateConsumer();
    void Pull();
    void OnDelivery(const NatsMessage& message);
    void OnStatus(const NatsMessage& message);
    void Watch();
    void Remake(const std::string& why);
    void DeleteConsumer();
    void LiveOnly(const std::string& why);
    // `behind`: datagrams the consumer has still to give after this one. A datagram with none
    // behind it goes on its own, after its note; the others in a batch.
    void Take(const NatsMessage& message, uint64_t behind);
    void Give(const NatsMessage& message);
    void FlushBatch();
    // A request failed with no answer: wait for the link when it is down, else go live only.
    void NoAnswer(Phase retry, const std::string& what);
    void Ask(const std::string& subject, const std::string& payload,
             std::function<void(const NatsMessage*)> handler);

    boost::asio::io_context& io_;
    NatsClient& client_;
    NatsRequests& requests_;
    std::string rig_, stream_, subject_;
    LiveClient& page_;
    BridgeStats& stats_;
    int number_;
    Say say_;
    boost::asio::steady_timer watchdog_;

    Phase phase_ = Phase::Idle;
    Phase waitingFor_ = Phase::Idle;  // a step that waits for the link to come back
    bool asking_ = false;
    uint64_t askConnects_ = 0;  // the client's connections when the question went out
    std::unique_ptr<SessionStartSearch> search_;
    uint64_t newestSeq_ = 0;
    SessionMark newest_;

    std::string consumer_;
    std::string deliveries_;  // the pull's inbox
    uint64_t deliverySid_ = 0, liveSid_ = 0;
    bool pulling_ = false;
    int outstanding_ = 0;      // messages the pull may still bring
    uint64_t pullConnects_ = 0;  // the client's connections when the pull went out
    uint64_t lastSeq_ = 0;     // the newest stream sequence given to the page
    uint64_t firstSeq_ = 0;
    bool caughtUp_ = false;
    std::chrono::steady_clock::time_point began_;
    uint64_t given_ = 0, repeated_ = 0, remade_ = 0;
    HistoryBatch batch_;
};
