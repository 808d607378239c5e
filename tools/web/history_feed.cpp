/*
 * Drives one page's feed as a chain of broker questions whose answers call the next step: the
 * stream's state, the newest datagram, probes for the session's start, then a consumer and
 * repeated pulls. phase_ holds the current step and waitingFor_ the one to run again when the link
 * is back. Deliveries pass through OnDelivery to Take, and lastSeq_, moved on there, is where a
 * new consumer begins after a loss. When the stream cannot be read the feed goes to LiveOnly.
 * Start comes first, once a shared_ptr holds the feed.
 */
#include "history_feed.h"

#include <cstdio>

#include "common/clock.h"
#include "datagram/kinds.h"
#include "live_notes.h"
#include "rig_history.h"
#include "rig_stream.h"
#include "stats.h"

namespace asio = boost::asio;

namespace {

// A pull asks for this many; while more are behind them they reach the page in batches of
// batchSize, a message each, of which the page's queue holds replayQueue (live_session.cpp).
constexpr int pullBatch = 256;
// A pull of 256 well-formed datagrams with more behind them makes four full messages.
constexpr size_t batchSize = 64;
// A pull ends after this long (the server says 408) and is made again; while nothing comes the
// server sends a heartbeat this often. Neither for this long: the consumer is gone.
constexpr double pullExpires = 5;
constexpr double pullHeartbeat = 1;
// Three heartbeats long, so a single late one does not yet cost the consumer.
constexpr auto pullSilence = std::chrono::milliseconds(3000);
// The server removes a consumer nobody has pulled from for this long: a page gone for good
// leaves nothing behind, and a slow page's feed makes its consumer again.
constexpr double consumerInactive = 30;
constexpr double answerSeconds = 5;

double UnixSeconds() { return UnixMicroseconds() / 1e6; }

SessionMark MarkOfStored(const JetStreamStoredMessage& stored) {
    return SessionMarkOf(stored.message.payload);
}

}  // namespace

// The client, the requests, the page and the stats are kept by reference and must outlive the
// feed. Nothing is sent before Start.
HistoryFeed::HistoryFeed(asio::io_context& io, NatsClient& client, NatsRequests& requests,
                         const std::string& rig, LiveClient& page, BridgeStats& stats, int number,
                         Say say)
    : io_(io),
      client_(client),
      requests_(requests),
      rig_(rig),
      stream_(RigStreamName(rig)),
      subject_(RigSubject(rig)),
      page_(page),
      stats_(stats),
      number_(number),
      say_(std::move(say)),
      watchdog_(io) {}

// Not part of the constructor, because weak_from_this is empty until a shared_ptr owns the feed,
// and the handler would then drop what it gets. The one inbox serves each consumer the feed makes,
// so it is subscribed before the first pull names it.
void HistoryFeed::Start() {
    began_ = std::chrono::steady_clock::now();
    deliveries_ = requests_.NewInbox();
    std::weak_ptr<HistoryFeed> weak = weak_from_this();
    deliverySid_ = client_.Subscribe(deliveries_, [weak](const NatsMessage& message) {
        if (auto self = weak.lock()) self->OnDelivery(message);
    });
    Locate();
}

// A second call does nothing. Once the phase is Stopped, answers still on their way are dropped in
// Ask, and a part-filled batch stays unsent because FlushBatch refuses. A subscription id of 0
// means there is none, as for liveSid_ outside live only.
void HistoryFeed::Stop() {
    if (phase_ == Phase::Stopped) return;
    DeleteConsumer();
    phase_ = Phase::Stopped;
    watchdog_.cancel();
    if (deliverySid_) client_.Unsubscribe(deliverySid_);
    if (liveSid_) client_.Unsubscribe(liveSid_);
    deliverySid_ = liveSid_ = 0;
}

void HistoryFeed::Poke() {
    // While a question is out its answer moves the feed on; a poke that went further could ask the
    // same thing twice.
    if (phase_ == Phase::Stopped || asking_) return;
    if (waitingFor_ != Phase::Idle) {
        if (!client_.Connected()) return;
        Phase step = waitingFor_;
        // Cleared before the step runs, because the step sets it again if the link is down;
        // clearing it afterwards would lose the retry.
        waitingFor_ = Phase::Idle;
        if (step == Phase::Locating) Locate();
        if (step == Phase::Searching) Search();
        if (step == Phase::Creating) CreateConsumer();
        return;
    }
    if (phase_ != Phase::Following) return;
    // What the open pull had still to bring may have gone with the old link. Without this test the
    // feed would sit until the watchdog runs out.
    if (pulling_ && client_.Counters().connects != pullConnects_) {
        Remake("the link to the broker came back");
        return;
    }
    Pull();
}

void HistoryFeed::Ask(const std::string& subject, const std::string& payload,
                      std::function<void(const NatsMessage*)> handler) {
    // One question is out at a time, and the connection count noted here lets NoAnswer tell a lost
    // link from a silent broker.
    asking_ = true;
    askConnects_ = client_.Counters().connects;
    std::weak_ptr<HistoryFeed> weak = weak_from_this();
    requests_.Request(subject, payload, answerSeconds,
                      [weak, handler = std::move(handler)](const NatsMessage* answer) {
                          // The handlers capture a bare this; self keeps the feed alive while one
                          // runs. asking_ is cleared before the handler, since the handler often
                          // asks the next question and sets it again.
                          auto self = weak.lock();
                          if (!self || self->phase_ == Phase::Stopped) return;
                          self->asking_ = false;
                          handler(answer);
                      });
}

void HistoryFeed::NoAnswer(Phase retry, const std::string& what) {
    // Asked on a link that went meanwhile: asked again on the one there is, or the next.
    if (!client_.Connected() || client_.Counters().connects != askConnects_) {
        // Asked at connection count 1 and unanswered at count 2, the step runs again at once
        // through Poke. With the link still down Poke returns early and waitingFor_ stays set for
        // a later one.
        waitingFor_ = retry;
        Poke();
        return;
    }
    LiveOnly("no answer from the broker to " + what + " (this user may not read the stream)");
}

// --- Where the session begins --------------------------------------------------------------

void HistoryFeed::Locate() {
    phase_ = Phase::Locating;
    if (!client_.Connected()) {
        waitingFor_ = Phase::Locating;
        return;
    }
    Ask(JetStreamInfoSubject(stream_), "", [this](const NatsMessage* answer) { OnInfo(answer); });
}

void HistoryFeed::OnInfo(const NatsMessage* answer) {
    if (!answer) return NoAnswer(Phase::Locating, "the stream's state");
    JetStreamError error = JetStreamAnswerError(*answer);
    JetStreamStreamState state;
    if (error.code == 503) return LiveOnly("the broker has no JetStream");
    if (error.errCode == kJetStreamStreamNotFound) return LiveOnly("there is no stream " + stream_);
    if (error.Failed() || !ParseJetStreamStreamState(answer->payload, state))
        return LiveOnly("stream " + stream_ + ": " + error.Text());
    // An empty stream has no session to look for, so the feed starts at the next sequence to be
    // stored: with lastSeq 500, at 501.
    if (state.messages == 0) return Follow(state.lastSeq + 1);
    Ask(JetStreamGetSubject(stream_), JetStreamGetLastRequest(subject_),
        [this, state](const NatsMessage* answer) { OnNewest(state, answer); });
}

void HistoryFeed::OnNewest(const JetStreamStreamState& state, const NatsMessage* answer) {
    if (!answer) return NoAnswer(Phase::Locating, "the newest datagram");
    JetStreamError error = JetStreamAnswerError(*answer);
    // The stream holds messages, but none for this rig: the same start as for an empty one.
    if (error.errCode == kJetStreamNoMessageFound) return Follow(state.lastSeq + 1);
    JetStreamStoredMessage stored;
    std::string why;
    if (error.Failed() || !ParseJetStreamStoredMessage(answer->payload, stored, why))
        return LiveOnly("the newest datagram: " + (error.Failed() ? error.Text() : why));
    // Kept as members because Search falls back on them when a probed datagram is gone, and Follow
    // counts with the sequence.
    newestSeq_ = stored.seq;
    newest_ = MarkOfStored(stored);
    search_ = std::make_unique<SessionStartSearch>(state.firstSeq, stored.seq, newest_);
    Search();
}

// Each round asks for one stored datagram, and its answer calls Search again until the search is
// done. search_ keeps what it has learned across a lost link, so only the unanswered question is
// repeated.
void HistoryFeed::Search() {
    phase_ = Phase::Searching;
    if (search_->Done()) {
        Follow(search_->Start());
        return;
    }
    if (!client_.Connected()) {
        waitingFor_ = Phase::Searching;
        return;
    }
    Ask(JetStreamGetSubject(stream_), JetStreamGetRequest(search_->Probe(), subject_),
        [this](const NatsMessage* answer) {
            if (!answer) return NoAnswer(Phase::Searching, "a stored datagram");
            JetStreamStoredMessage stored;
            std::string why;
            JetStreamError error = JetStreamAnswerError(*answer);
            if (error.errCode == kJetStreamNoMessageFound) {
                // Gone by age while looking: nothing before the newest is left there.
                search_->Take(newestSeq_, newest_);
            } else if (error.Failed() || !ParseJetStreamStoredMessage(answer->payload, stored, why)) {
                return LiveOnly("a stored datagram: " + (error.Failed() ? error.Text() : why));
            } else {
                // The search gets the sequence the answer carries, not the one it probed.
                search_->Take(stored.seq, MarkOfStored(stored));
            }
            Search();
        });
}

// --- The consumer --------------------------------------------------------------------------

void HistoryFeed::Follow(uint64_t firstSeq) {
    firstSeq_ = firstSeq;
    // One below the start, so that CreateConsumer can begin at lastSeq_ + 1 both the first time
    // and after a loss. From 501, lastSeq_ is 500 and delivery 501 counts as new.
    lastSeq_ = firstSeq - 1;
    // With the newest at 900 and the start at 501 the line says 400 stored. When no newest was
    // found newestSeq_ is still 0, and it says none.
    say_("nats: page " + std::to_string(number_) + " gets rig " + rig_ +
         "'s session from stream sequence " + std::to_string(firstSeq) +
         (newestSeq_ >= firstSeq
              ? " (" + std::to_string(newestSeq_ - firstSeq + 1) + " stored so far)"
              : std::string(" (none stored yet)")));
    CreateConsumer();
}

void HistoryFeed::CreateConsumer() {
    phase_ = Phase::Creating;
    pulling_ = false;
    if (!client_.Connected()) {
        waitingFor_ = Phase::Creating;
        return;
    }
    JetStreamPullConsumerConfig config{stream_, lastSeq_ + 1, subject_, consumerInactive};
    Ask(JetStreamConsumerCreateSubject(stream_), JetStreamPullConsumerRequest(config),
        [this](const NatsMessage* answer) {
            if (!answer) return NoAnswer(Phase::Creating, "making a consumer");
            JetStreamError error = JetStreamAnswerError(*answer);
            std::string name = error.Failed() ? "" : ParseJetStreamConsumerName(answer->payload);
            // An empty name stands for a refusal and for an answer with no readable name alike.
            if (name.empty()) return LiveOnly("making a consumer: " + error.Text());
            consumer_ = name;
            // Set before Pull, which does nothing in another phase.
            phase_ = Phase::Following;
            Pull();
        });
}

void HistoryFeed::Pull() {
    // One pull is open at a time. A page without room gets none, and the datagrams wait in the
    // stream until a poke finds it ready.
    if (phase_ != Phase::Following || pulling_ || !page_.Ready() || !client_.Connected()) return;
    const std::string body = JetStreamPullRequest(pullBatch, pullExpires, pullHeartbeat);
    if (!client_.Publish(JetStreamNextSubject(stream_, consumer_), {}, body, deliveries_)) {
        // The client's buffer is full, or the link just went: the next poke tries again.
        return;
    }
    // Set only once the pull is really out; otherwise the feed would wait for deliveries nobody
    // was asked for.
    pulling_ = true;
    outstanding_ = pullBatch;
    pullConnects_ = client_.Counters().connects;
    Watch();
}

void HistoryFeed::Watch() {
    // Setting a new expiry cancels the wait before it, whose handler then comes with an error and
    // returns. So each call moves the deadline on by the full three seconds.
    watchdog_.expires_after(pullSilence);
    std::weak_ptr<HistoryFeed> weak = weak_from_this();
    watchdog_.async_wait([weak](boost::system::error_code ec) {
        auto self = weak.lock();
        // A wait that was already due when cancelled can still arrive without an error, hence the
        // look at pulling_ and phase_ too.
        if (ec || !self || !self->pulling_ || self->phase_ != Phase::Following) return;
        self->Remake("nothing from the consumer for " +
                     std::to_string(pullSilence.count() / 1000) + " s");
    });
}

void HistoryFeed::OnDelivery(const NatsMessage& message) {
    if (phase_ != Phase::Following && phase_ != Phase::Creating) return;
    if (JetStreamStatusMessage(message)) return OnStatus(message);
    JetStreamDelivery delivery;
    // Sequence, consumer and pending count come from the reply subject. The name test drops late
    // deliveries of a consumer already replaced.
    if (!ParseJetStreamDelivery(message.reply, delivery) || delivery.consumer != consumer_) return;
    if (delivery.streamSeq <= lastSeq_) {
        ++repeated_;
    } else {
        // Moved on before Take looks at the content, so a malformed datagram is passed over for
        // good and not fetched again by the next consumer.
        lastSeq_ = delivery.streamSeq;
        Take(message, delivery.pending);
    }
    // Reached once per feed, since caughtUp_ is not reset when a consumer is made again.
    if (!caughtUp_ && delivery.pending == 0) {
        caughtUp_ = true;
        char took[32];
        std::snprintf(took, sizeof took, "%.1f",
                      std::chrono::duration<double>(std::chrono::steady_clock::now() - began_)
                          .count());
        say_("nats: page " + std::to_string(number_) + " has the session so far (" +
             std::to_string(given_) + " datagrams in " + took + " s), then live");
    }
    Watch();
    // Repeats count as well, because they use up the pull's allowance. The flush sends what is
    // left over: of 250 well-formed out of 256, three batches of 64 have gone and 58 remain, which
    // would otherwise wait for the next pull.
    if (--outstanding_ <= 0) {
        FlushBatch();
        pulling_ = false;
        Pull();
    }
}

void HistoryFeed::OnStatus(const NatsMessage& message) {
    if (message.status == 100) {  // a heartbeat: the consumer is there, with nothing new
        Watch();
        return;
    }
    FlushBatch();
    pulling_ = false;
    // With no pull open silence is normal, for instance while the page has no room, and must not
    // count as a lost consumer.
    watchdog_.cancel();
    // 404 and 408: the pull ended with nothing more to give. A 409 (the consumer deleted, a
    // leader changed) or a 503 (nobody answers for it): the consumer is gone.
    if (message.status == 404 || message.status == 408) {
        Pull();
        return;
    }
    Remake(std::to_string(message.status) +
           (message.statusText.empty() ? "" : " " + message.statusText));
}

void HistoryFeed::Remake(const std::string& why) {
    say_("nats: page " + std::to_string(number_) + " goes on from stream sequence " +
         std::to_string(lastSeq_ + 1) + " with a new consumer: " + why);
    ++remade_;
    // The batched datagrams are already behind lastSeq_, so the new consumer will not bring them
    // again; they go out now, ahead of its first ones.
    FlushBatch();
    pulling_ = false;
    watchdog_.cancel();
    DeleteConsumer();
    CreateConsumer();
}

void HistoryFeed::DeleteConsumer() {
    // Sent past Ask on purpose of order: through it, this answer would clear asking_ while the
    // question for the next consumer was still out.
    if (consumer_.empty()) return;
    // Not waited for: the server removes one left behind by itself (consumerInactive).
    requests_.Request(JetStreamConsumerDeleteSubject(stream_, consumer_), "", answerSeconds,
                      [](const NatsMessage*) {});
    // With the name empty, deliveries still coming from the old consumer no longer match in
    // OnDelivery.
    consumer_.clear();
}

// --- Live only, without a stream ------------------------------------------------------------

void HistoryFeed::LiveOnly(const std::string& why) {
    // No step leads from here back to the stream; a poke finds nothing to do.
    phase_ = Phase::LiveOnly;
    say_("nats: page " + std::to_string(number_) + " gets rig " + rig_ +
         "'s datagrams from now on, not the session so far: " + why);
    std::weak_ptr<HistoryFeed> weak = weak_from_this();
    liveSid_ = client_.Subscribe(subject_, [weak](const NatsMessage& message) {
        auto self = weak.lock();
        if (!self || self->phase_ != Phase::LiveOnly) return;
        // Nothing holds the live subject back as a pull does, so what comes while the page has no
        // room is lost to it and only counted.
        if (self->page_.Ready())
            self->Give(message);
        else
            ++self->stats_.skipped;
    });
}

// Checked as a datagram from the network is: the broker passes on whatever anyone publishes.
// A message from a program that dates nothing is dated on arrival here.
namespace {

// Malformed datagrams are counted by kind too, before they are turned away. arrival is set only
// when the result is true; a header that does not parse is treated like a missing one.
bool Checked(const NatsMessage& message, BridgeStats& stats, double& arrival) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.payload.data());
    DatagramKind kind = ClassifyDatagram(bytes, message.payload.size());
    CountDatagram(stats, kind);
    if (!WellFormed(kind)) return false;
    const std::string* header = message.Header(arrivalHeader);
    std::optional<double> dated = header ? ParseArrival(*header) : std::nullopt;
    arrival = dated ? *dated : UnixSeconds();
    return true;
}

}  // namespace

void HistoryFeed::Take(const NatsMessage& message, uint64_t behind) {
    // Left to Give before Checked is called here, so that no datagram is counted twice in the
    // stats.
    if (behind == 0 && batch_.Empty()) return Give(message);
    double arrival = 0;
    if (Checked(message, stats_, arrival)) {
        ++given_;
        batch_.Add(message.payload, arrival, behind);
    }
    // The last one joins a batch already begun, since on its own it would overtake the older ones.
    // With 2, 1 and 0 behind, three datagrams leave in one message; the next with 0 behind goes
    // alone. Testing this after a malformed datagram too lets those before it out.
    if (behind == 0 || batch_.Count() >= batchSize) FlushBatch();
}

void HistoryFeed::FlushBatch() {
    if (batch_.Empty() || phase_ == Phase::Stopped) return;
    // No note goes with a batch, as each datagram in it carries its own arrival time.
    page_.Offer(std::make_shared<const Datagram>(batch_.Take()), nullptr);
}

void HistoryFeed::Give(const NatsMessage& message) {
    double arrival = 0;
    if (!Checked(message, stats_, arrival)) return;
    ++given_;
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.payload.data());
    page_.Offer(std::make_shared<const Datagram>(bytes, bytes + message.payload.size()),
                std::make_shared<const LiveNote>(ArrivalNote(arrival)));
}
