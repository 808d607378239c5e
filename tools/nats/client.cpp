/*
 * Keeps one connection at a time to a NATS server, taken in turn from a list, and carries
 * publishes and subscriptions over it. An attempt finds the host, connects, waits for the server's
 * INFO, moves to TLS if needed, sends CONNECT and is complete at the first PONG. A lost or failed
 * connection goes through Drop, which clears its state and sets the retry timer. Asynchronous
 * handlers hold a weak pointer and the generation they began under, so late ones do nothing.
 * Nothing is locked: calls must not overlap the io_context's handlers.
 */
#include "client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>

#include "link.h"

namespace asio = boost::asio;
using boost::system::error_code;
using asio::ip::tcp;

namespace {

std::chrono::steady_clock::duration Seconds(double seconds) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
}

// One decimal below ten, none from there: 2.5 gives "2.5" and 12.4 gives "12".
std::string SecondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, seconds < 10 ? "%.1f" : "%.0f", seconds);
    return text;
}

// Changes ASCII letters only, so the result doesn't depend on the locale.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// What an -ERR means for the connection.
bool AuthorisationError(const std::string& text) {
    // Looked for anywhere in the text and in any case, so "Authorization Violation" matches.
    std::string lower = Lower(text);
    return lower.find("authorization") != std::string::npos ||
           lower.find("authentication") != std::string::npos;
}
// The errors after which a server keeps the connection (nats-server's): the rest close it.
bool HarmlessError(const std::string& text) {
    // rfind with position 0 can match only at the start, so this tests the beginning of the text
    // without searching the rest.
    std::string lower = Lower(text);
    return lower.rfind("permissions violation", 0) == 0 || lower.rfind("invalid subject", 0) == 0;
}

// Limits how far the addresses announced by servers can extend the list; the caller's own list is
// not cut to it.
const size_t kMaxServers = 64;
// What a PUB or HPUB line takes besides the headers and payload, for the buffer's room: the
// verb, a subject of up to 200 bytes, the sizes and the CRLFs.
const size_t kFrameBytes = 256;

}  // namespace

// Owned by a shared_ptr so that pending handlers can hold weak pointers to it. weak_from_this
// works only once that owner exists, which is why the constructor starts nothing and Start is a
// separate call.
class NatsClient::Impl : public std::enable_shared_from_this<NatsClient::Impl> {
public:
    Impl(asio::io_context& io, NatsClientOptions options, NatsLineHandler onLine)
        : io_(io),
          options_(std::move(options)),
          onLine_(std::move(onLine)),
          resolver_(io),
          socket_(io),
          retryTimer_(io),
          connectTimer_(io),
          pingTimer_(io),
          random_(static_cast<unsigned>(
              std::chrono::steady_clock::now().time_since_epoch().count())) {
        // Read from the member, because the parameter has been moved from. The list is a copy that
        // OnInfo extends with servers it learns of.
        servers_ = options_.servers;
        delay_ = options_.reconnectMin;
    }

    void Start() {
        // Works once: a second call does nothing, and a stopped client can't be started again.
        if (started_ || stopped_) return;
        started_ = true;
        if (servers_.empty()) {
            Say("no server to connect to");
            return;
        }
        announce_ = true;
        Attempt();
    }

    // Final. The flag and the new generation are set before anything is closed, so handlers that
    // the closing wakes find themselves out of date. Unsent bytes are discarded.
    void Stop() {
        if (stopped_) return;
        stopped_ = true;
        ++generation_;
        CloseConnection();
        error_code ignored;
        retryTimer_.cancel();
        resolver_.cancel();
    }

    // Each refusal adds to one counter and returns false. True means only that the message was
    // queued: if the connection drops before it is written, it is discarded, not sent to the next
    // server.
    bool Publish(std::string_view subject, const NatsHeaders& headers, std::string_view payload,
                 std::string_view reply) {
        if (state_ != Connected) {
            ++counters_.refusedNotConnected;
            return false;
        }
        if (!NatsValidSubject(subject, false) || !NatsValidHeaders(headers) ||
            (!reply.empty() && !NatsValidSubject(reply, false)) ||
            (!headers.empty() && !info_.headers)) {
            // Said once in the client's life; later refusals for this reason are only counted.
            if (!headers.empty() && !info_.headers && !saidNoHeaders_) {
                saidNoHeaders_ = true;
                Say(ServerText() + " takes no headers (an old server): messages with headers "
                                   "not sent");
            }
            ++counters_.refusedInvalid;
            return false;
        }
        // The block is built here just to measure it, since the server's limit applies to headers
        // and payload together.
        size_t headerBytes = headers.empty() ? 0 : NatsHeaderBlock(headers).size();
        size_t size = headerBytes + payload.size();
        if (static_cast<int64_t>(size) > info_.maxPayload) {
            ++counters_.refusedTooBig;
            // A caller that retries the same message gets one line; a different size is reported
            // anew.
            if (size != saidTooBig_) {
                saidTooBig_ = size;
                Say("a message of " + std::to_string(size) +
                    " bytes is over the server's max_payload of " +
                    std::to_string(info_.maxPayload) + ": not sent");
            }
            return false;
        }
        if (!Room(size)) {
            ++counters_.refusedBufferFull;
            return false;
        }
        AppendNatsPublish(outgoing_, subject, reply, headers, payload);
        ++counters_.published;
        Flush();
        return true;
    }

    // Makes the same size and room tests as Publish but can't judge the subject or headers, so
    // Publish may still refuse after a true.
    bool CanPublish(size_t payloadBytes, size_t headerBytes) const {
        size_t size = payloadBytes + headerBytes;
        return state_ == Connected && static_cast<int64_t>(size) <= info_.maxPayload &&
               Room(size);
    }

    // Whether a message of `size` bytes (headers and payload) fits in the outgoing buffer: its
    // control line counted as kFrameBytes; one message always fits into an empty buffer.
    bool Room(size_t size) const {
        // With a limit of 1,000,000 bytes and 900,000 buffered, a message of up to 99,744 bytes
        // fits once the 256 for its control line are counted. The empty-buffer case lets through a
        // message larger than the limit itself, which could otherwise never be sent.
        return BufferedBytes() == 0 ||
               BufferedBytes() + size + kFrameBytes <= options_.maxBufferedBytes;
    }

    // Replaces any earlier handler. It is called through TellRoom, never from inside Publish.
    void OnWritten(std::function<void()> handler) { onWritten_ = std::move(handler); }

    // Returns 0 for a subject that isn't valid or an empty handler; real ids start at 1 and aren't
    // reused. The subscription stays in the map across connections until Unsubscribe.
    uint64_t Subscribe(const std::string& subject, NatsMessageHandler handler) {
        if (!NatsValidSubject(subject, true) || !handler) return 0;
        uint64_t sid = nextSid_++;
        subscriptions_[sid] = Subscription{subject, std::move(handler)};
        // While idle nothing is queued, as SendConnect sends a SUB for each entry in the map.
        // While connecting, the line waits in the buffer until SendConnect replaces it with its
        // own.
        if (state_ != Idle) {
            outgoing_ += NatsSub(subject, std::string_view(), sid);
            Flush();
        }
        return sid;
    }

    void Unsubscribe(uint64_t sid) {
        // An unknown or already removed id is ignored. Messages the server sent before it saw the
        // UNSUB are discarded by OnMessage.
        if (subscriptions_.erase(sid) == 0) return;
        if (state_ != Idle) {
            outgoing_ += NatsUnsub(sid);
            Flush();
        }
    }

    bool IsConnected() const { return state_ == Connected; }
    // Empty before the first attempt; after a loss it still names the server last tried.
    std::string ServerText() const { return current_.host.empty() ? "" : current_.Text(); }
    // Drop resets what this refers to, so the contents are blank between a loss and the next INFO.
    const NatsServerInfo& Info() const { return info_; }
    // Bytes count from being queued until the link reports them written, so handing them to the
    // link frees no room.
    size_t BufferedBytes() const { return outgoing_.size() + inFlight_; }
    size_t MaxBufferedBytes() const { return options_.maxBufferedBytes; }
    const NatsCounters& Counters() const { return counters_; }

    std::string StatsText() const {
        std::string text = state_ == Connected ? "connected to " + ServerText() : "not connected";
        const NatsCounters& c = counters_;
        uint64_t refused = c.refusedNotConnected + c.refusedTooBig + c.refusedBufferFull +
                           c.refusedInvalid;
        text += ", " + std::to_string(c.reconnects) + " reconnects, " +
                std::to_string(c.published) + " published, " + std::to_string(c.bytesOut) +
                " bytes out, " + std::to_string(c.received) + " received, " +
                std::to_string(refused) + " refused";
        return text;
    }

private:
    // Idle is the gap between attempts. Connecting lasts from the start of an attempt through the
    // lookup, TCP, INFO and TLS; Handshaking begins when CONNECT is queued and ends at the first
    // PONG. Flush writes only in the last two.
    enum State { Idle, Connecting, Handshaking, Connected };
    // Why a connection ended, for its line and the next delay.
    enum class Why { Failed, Unauthorised, LameDuck };

    struct Subscription {
        std::string subject;
        NatsMessageHandler handler;
    };

    // The caller's handler runs inside this call and may stop the client, so code that goes on
    // after a line has to allow for that.
    void Say(const std::string& line) {
        if (!stopped_ && onLine_) onLine_("nats: " + line);
    }

    // --- One connection's life ------------------------------------------------------------

    void Attempt() {
        if (stopped_) return;
        // The list is never empty here: Start refuses an empty one and nothing removes entries.
        // The index moves on before the outcome is known, so a retry takes the next server and
        // wraps round to the first.
        current_ = servers_[next_ % servers_.size()];
        next_ = (next_ + 1) % servers_.size();
        ++counters_.attempts;
        // From here on, handlers of earlier attempts no longer match.
        uint64_t generation = ++generation_;
        state_ = Connecting;
        if (announce_) Say("connecting to " + current_.Text());
        announce_ = false;
        // Runs until OnConnected cancels it, so one limit covers the lookup, TCP, INFO, TLS and
        // the handshake together.
        connectTimer_.expires_after(Seconds(options_.connectTimeout));
        connectTimer_.async_wait([weak = Weak(), generation](error_code ec) {
            auto self = weak.lock();
            // A cancelled timer reports an error in `ec`. One that had already expired when it was
            // cancelled reports none, and the generation test catches it.
            if (!self || ec || self->generation_ != generation || self->stopped_) return;
            self->Drop("no answer within " + SecondsText(self->options_.connectTimeout) + " s",
                       Why::Failed);
        });

        error_code ec;
        // A host that is already a numeric address skips the resolver.
        asio::ip::address address = asio::ip::make_address(current_.host, ec);
        if (!ec) {
            Connect({tcp::endpoint(address, current_.port)}, generation);
            return;
        }
        resolver_.async_resolve(
            current_.host, std::to_string(current_.port),
            [weak = Weak(), generation](error_code ec, tcp::resolver::results_type results) {
                auto self = weak.lock();
                if (!self || self->generation_ != generation || self->stopped_) return;
                if (ec) {
                    self->Drop("can't find " + self->current_.host + ": " + NatsSocketError(ec),
                               Why::Failed);
                    return;
                }
                std::vector<tcp::endpoint> endpoints;
                for (const auto& entry : results) endpoints.push_back(entry.endpoint());
                self->Connect(endpoints, generation);
            });
    }

    // Tries the endpoints in order until one accepts; the attempt fails only when none does.
    void Connect(const std::vector<tcp::endpoint>& endpoints, uint64_t generation) {
        // A new socket each time, since the last one was closed or moved into a link.
        socket_ = tcp::socket(io_);
        asio::async_connect(socket_, endpoints,
                            [weak = Weak(), generation](error_code ec, const tcp::endpoint&) {
                                auto self = weak.lock();
                                if (!self || self->generation_ != generation || self->stopped_)
                                    return;
                                if (ec) {
                                    self->Drop(NatsSocketError(ec), Why::Failed);
                                    return;
                                }
                                self->OnTcp(generation);
                            });
    }

    void OnTcp(uint64_t generation) {
        error_code ignored;
        // Turns off Nagle's algorithm, so small frames aren't held back for more data. Failing to
        // set it doesn't end the attempt.
        socket_.set_option(tcp::no_delay(true), ignored);
        // Kept under both pointers: `link_` serves reading and writing, while `plain_` keeps the
        // concrete type that StartTls needs to take the socket back.
        plain_ = std::make_shared<NatsPlainLink>(std::move(socket_));
        link_ = plain_;
        // The server speaks first in this protocol, so nothing is written yet; the attempt goes on
        // when the INFO is read.
        parser_.Reset();
        sawInfo_ = false;
        Read(generation);
    }

    // One read at a time: OnRead asks for the next after handling the last, and asks for none once
    // the connection is dropped or is to change to TLS.
    void Read(uint64_t generation) {
        link_->Read([weak = Weak(), generation](const std::string& error, const char* data,
                                                size_t size) {
            // The locked pointer also keeps this object alive through OnRead, even if a caller's
            // handler destroys the NatsClient.
            auto self = weak.lock();
            if (!self || self->generation_ != generation || self->stopped_) return;
            self->OnRead(generation, error, data, size);
        });
    }

    void OnRead(uint64_t generation, const std::string& error, const char* data, size_t size) {
        if (!error.empty()) {
            std::string why = error;
            // Tells a connection cut inside a frame from one that ended between frames.
            if (!parser_.BetweenFrames()) why += " in the middle of a message";
            Drop(why, Why::Failed);
            return;
        }
        counters_.bytesIn += size;
        events_.clear();
        bool whole = parser_.Feed(data, size, events_);
        // Moved into a local list, so the loop owns what it walks whatever a caller's handler does
        // to the client.
        std::vector<NatsEvent> events;
        events.swap(events_);
        for (NatsEvent& event : events) {
            OnEvent(event);
            // An event can drop the connection or lead the caller to stop the client; the
            // remaining events then belong to a connection that is gone.
            if (generation_ != generation || stopped_) return;
            // Whatever followed the INFO in plain text is not acted on once TLS is due.
            if (upgrading_) break;
        }
        // Tested after the loop, so complete frames ahead of the break are still delivered.
        if (!whole) {
            ++counters_.protocolErrors;
            Drop("the server's stream is broken: " + parser_.Error(), Why::Failed);
            return;
        }
        // Returns without another plain read, so the bytes of the TLS handshake are left for the
        // TLS link.
        if (upgrading_) {
            upgrading_ = false;
            StartTls(generation);
            return;
        }
        Read(generation);
    }

    void OnEvent(NatsEvent& event) {
        // INFO must come first; anything else suggests that another kind of service is listening.
        if (!sawInfo_ && event.kind != NatsEvent::Info) {
            ++counters_.protocolErrors;
            Drop("the server spoke before its INFO: is it a NATS server?", Why::Failed);
            return;
        }
        switch (event.kind) {
        case NatsEvent::Info:
            OnInfo(event.info);
            break;
        case NatsEvent::Ping:
            outgoing_ += kNatsPong;
            Flush();
            break;
        case NatsEvent::Pong:
            // The first PONG answers the PING that ends SendConnect's bytes, so the server has
            // accepted all before it. Later ones answer the timed PINGs, and one that nobody asked
            // for is ignored.
            if (state_ == Handshaking) {
                OnConnected();
            } else if (pingsOut_ > 0) {
                --pingsOut_;
            }
            break;
        case NatsEvent::Ok:
            break;
        case NatsEvent::Error:
            OnServerError(event.errorText);
            break;
        case NatsEvent::Message:
            OnMessage(event.message);
            break;
        }
    }

    // A server may send INFO again at any time. Each one refreshes the limits and the server list,
    // but only the first goes on to TLS or CONNECT.
    void OnInfo(const NatsServerInfo& info) {
        bool first = !sawInfo_;
        sawInfo_ = true;
        info_ = info;
        for (const std::string& text : info.connectUrls) {
            NatsServerUrl url;
            std::string ignored;
            if (!ParseNatsServerUrl(text, url, ignored)) continue;
            // An announced server is taken to need TLS when the current one was configured for it;
            // set before the search, so that entries are compared as they would be stored.
            url.tls = current_.tls;
            if (servers_.size() < kMaxServers &&
                std::find(servers_.begin(), servers_.end(), url) == servers_.end())
                servers_.push_back(url);
        }
        // Handled before the test for a first INFO, so it applies at any stage. The server index
        // has already moved on, so the next attempt goes elsewhere if the list holds another
        // server.
        if (info.lameDuck) {
            ++counters_.lameDucks;
            Say(current_.Text() + " is entering lame duck mode (shutting down); " +
                (servers_.size() > 1 ? "moving to another server" : "reconnecting"));
            Drop("in lame duck mode", Why::LameDuck);
            return;
        }
        if (!first) return;
        // Either side can ask for TLS. Only a flag is set, because OnRead is still working through
        // its events; it starts the change after its loop.
        if (current_.tls || info.tlsRequired) {
            upgrading_ = true;
            return;
        }
        SendConnect();
    }

    void StartTls(uint64_t generation) {
        std::string error;
        // The TCP connection is kept and passes from the plain link to the TLS one. The callback
        // sends CONNECT only after the TLS handshake, so the credentials travel encrypted.
        asio::ip::tcp::socket socket = plain_->TakeSocket();
        plain_.reset();
        link_ = StartNatsTlsLink(
            std::move(socket), current_.host, options_.caFile,
            [weak = Weak(), generation](const std::string& error) {
                auto self = weak.lock();
                if (!self || self->generation_ != generation || self->stopped_) return;
                if (!error.empty()) {
                    self->Drop("TLS: " + error, Why::Failed);
                    return;
                }
                self->SendConnect();
                self->Read(generation);
            },
            error);
        // A null link means the setup itself failed, with its reason in the outer `error`; later
        // failures come through the callback.
        if (!link_) Drop("TLS: " + error, Why::Failed);
    }

    void SendConnect() {
        // Has to change before the Flush below, which writes nothing while connecting.
        state_ = Handshaking;
        NatsConnectOptions connect;
        connect.user = options_.credentials.user;
        connect.password = options_.credentials.password;
        connect.token = options_.credentials.token;
        connect.name = options_.name;
        connect.tlsRequired = current_.tls || info_.tlsRequired;
        std::string bytes = NatsConnect(connect);
        // Subscriptions keep their ids from one connection to the next, so OnMessage finds the
        // same handlers. With ids 1 and 2 the bytes are CONNECT, SUB 1, SUB 2, PING.
        for (const auto& [sid, subscription] : subscriptions_)
            bytes += NatsSub(subscription.subject, std::string_view(), sid);
        bytes += kNatsPing;
        // Anything written before the connection (a SUB) is in the CONNECT's bytes already.
        outgoing_ = std::move(bytes);
        Flush();
    }

    // A completed handshake ends the run of failures: the delay returns to its minimum and the
    // next failure is reported even if its reason is an old one.
    void OnConnected() {
        connectTimer_.cancel();
        state_ = Connected;
        ++counters_.connects;
        // The first connection isn't a reconnect, so this runs one behind `connects`.
        if (everConnected_) ++counters_.reconnects;
        everConnected_ = true;
        delay_ = options_.reconnectMin;
        lastFailure_.clear();
        pingsOut_ = 0;
        std::string secure = link_ ? link_->Description() : std::string();
        Say("connected to " + current_.Text() + " (" + (secure.empty() ? "" : secure + ", ") +
            "server " +
            (info_.serverName.empty() ? info_.serverId : info_.serverName) + ", max payload " +
            std::to_string(info_.maxPayload) + " bytes)");
        PingLater(generation_);
        TellRoom();
    }

    void OnServerError(const std::string& text) {
        ++counters_.serverErrors;
        // Only an established connection survives such an error; during the handshake any error
        // ends the attempt. The same text repeated is reported once.
        if (state_ == Connected && HarmlessError(text)) {
            if (text != saidError_) {
                saidError_ = text;
                Say(ServerText() + " says: " + text);
            }
            return;
        }
        if (AuthorisationError(text)) {
            Drop("not authorised (" + text + ")", Why::Unauthorised);
        } else {
            Drop("the server said: " + text, Why::Failed);
        }
    }

    void OnMessage(const NatsMessage& message) {
        auto it = subscriptions_.find(message.sid);
        if (it == subscriptions_.end()) return;  // unsubscribed, still on its way
        ++counters_.received;
        // A copy, because the handler may unsubscribe itself, which would destroy the stored
        // function while it runs.
        NatsMessageHandler handler = it->second.handler;
        handler(message);
    }

    void PingLater(uint64_t generation) {
        pingTimer_.expires_after(Seconds(options_.pingInterval));
        pingTimer_.async_wait([weak = Weak(), generation](error_code ec) {
            auto self = weak.lock();
            if (!self || ec || self->generation_ != generation || self->stopped_) return;
            // With a limit of 2 and no answers, PINGs go out after the first and second intervals
            // and the connection is dropped at the third.
            if (self->pingsOut_ >= self->options_.maxPingsOut) {
                self->Drop("no PONG to " + std::to_string(self->pingsOut_) + " PINGs",
                           Why::Failed);
                return;
            }
            ++self->pingsOut_;
            self->outgoing_ += kNatsPing;
            self->Flush();
            self->PingLater(generation);
        });
    }

    // --- Writing --------------------------------------------------------------------------

    void Flush() {
        // One write at a time. What is appended meanwhile gathers in `outgoing_`, and the
        // completion handler sends it as one batch.
        if (writing_ || outgoing_.empty() || !link_ || state_ == Connecting) return;
        if (state_ == Idle) return;
        writing_ = true;
        // Noted before the swap empties the buffer, so BufferedBytes stays the same across the
        // hand-over.
        inFlight_ = outgoing_.size();
        std::string bytes;
        bytes.swap(outgoing_);
        uint64_t generation = generation_;
        link_->Write(std::move(bytes), [weak = Weak(), generation](const std::string& error) {
            auto self = weak.lock();
            // A write from an older connection must not touch these fields: CloseConnection has
            // reset them, and they may now describe a newer write.
            if (!self || self->generation_ != generation || self->stopped_) return;
            self->writing_ = false;
            if (!error.empty()) {
                self->inFlight_ = 0;
                self->Drop(error, Why::Failed);
                return;
            }
            self->counters_.bytesOut += self->inFlight_;
            self->inFlight_ = 0;
            // Sends what gathered during the write before the caller is told of room.
            self->Flush();
            self->TellRoom();
        });
    }

    // Tells the caller that the buffer has room again (or a connection came), as its own
    // handler: the caller may publish from it.
    void TellRoom() {
        // At most one notice is pending, however many writes complete before it runs.
        if (!onWritten_ || state_ != Connected || roomPosted_) return;
        roomPosted_ = true;
        asio::post(io_, [weak = Weak(), generation = generation_] {
            auto self = weak.lock();
            if (!self) return;
            // Cleared even when the notice turns out to be stale, or no further one would ever be
            // posted.
            self->roomPosted_ = false;
            if (self->stopped_ || self->generation_ != generation || self->state_ != Connected)
                return;
            // A copy, so the handler may replace itself through OnWritten while it runs.
            std::function<void()> handler = self->onWritten_;
            handler();
        });
    }

    // --- Losing it and trying again -------------------------------------------------------

    void CloseConnection() {
        error_code ignored;
        connectTimer_.cancel();
        pingTimer_.cancel();
        if (link_) link_->Close();
        link_.reset();
        plain_.reset();
        socket_.close(ignored);
        // Queued frames are not carried over to another server; the subscriptions are, through
        // their map.
        outgoing_.clear();
        inFlight_ = 0;
        writing_ = false;
        upgrading_ = false;
        parser_.Reset();
        state_ = Idle;
    }

    void Drop(const std::string& reason, Why why) {
        // Noted before CloseConnection sets the state to idle, since the wording below depends on
        // it.
        bool wasConnected = state_ == Connected;
        NatsServerUrl server = current_;
        // Raised before closing, so that handlers woken by the closing don't start a second Drop.
        ++generation_;
        CloseConnection();
        info_ = NatsServerInfo();
        if (stopped_) return;

        // With a minimum of 1 s and a maximum of 30 s, failures in a row wait 1, 2, 4, 8, 16, then
        // 30 s, before the random part. Refused credentials wait the maximum and a lame duck the
        // minimum, and neither alters the doubling.
        double delay = delay_;
        if (why == Why::Unauthorised) {
            delay = options_.reconnectMax;
        } else if (why == Why::LameDuck) {
            delay = options_.reconnectMin;
        } else {
            delay_ = std::min(delay_ * 2, options_.reconnectMax);
        }
        // Up to a quarter more, so that many clients of a server that restarts spread out.
        delay *= 1 + std::uniform_real_distribution<double>(0, 0.25)(random_);

        // One line for a run of failures with the same reason; a lame duck said its own.
        std::string key = std::to_string(static_cast<int>(why)) + reason;
        bool say = wasConnected || key != lastFailure_;
        lastFailure_ = key;
        if (say && why != Why::LameDuck) {
            if (why == Why::Unauthorised) {
                Say(server.Text() + " refused: " + reason);
            } else if (wasConnected) {
                Say("lost " + server.Text() + ": " + reason);
            } else {
                Say("can't connect to " + server.Text() + ": " + reason);
            }
        }
        // Leaves the client idle with no timer set; Start won't revive it, as it has already run.
        if (why == Why::Unauthorised && !options_.retryRefused) {
            Say("not trying again: the server refuses these credentials (restart to try again)");
            return;
        }
        if (say) {
            Say("reconnecting in " + SecondsText(delay) + " s");
            // The next attempt is announced only if this failure was, so a repeated one stays
            // silent throughout.
            announce_ = true;
        }
        if (stopped_) return;  // a line's reader may have stopped the client
        uint64_t generation = generation_;
        retryTimer_.expires_after(Seconds(delay));
        retryTimer_.async_wait([weak = Weak(), generation](error_code ec) {
            auto self = weak.lock();
            if (!self || ec || self->generation_ != generation || self->stopped_) return;
            self->Attempt();
        });
    }

    std::weak_ptr<Impl> Weak() { return weak_from_this(); }

    // Held by reference, so the io_context has to outlive this object.
    asio::io_context& io_;
    NatsClientOptions options_;
    NatsLineHandler onLine_;
    tcp::resolver resolver_;
    tcp::socket socket_;  // while connecting; then the link's
    asio::steady_timer retryTimer_;
    asio::steady_timer connectTimer_;
    asio::steady_timer pingTimer_;
    std::minstd_rand random_;

    std::vector<NatsServerUrl> servers_;
    size_t next_ = 0;
    NatsServerUrl current_;
    uint64_t generation_ = 0;  // of the connection: a handler of an older one does nothing
    State state_ = Idle;
    bool started_ = false;
    bool stopped_ = false;
    bool everConnected_ = false;
    bool announce_ = false;  // the next attempt says "connecting to"
    double delay_ = 0;       // s before the next retry
    std::string lastFailure_;

    std::shared_ptr<NatsLink> link_;
    std::shared_ptr<NatsPlainLink> plain_;  // the link while it is plain
    NatsParser parser_;
    std::vector<NatsEvent> events_;
    bool sawInfo_ = false;
    bool upgrading_ = false;  // the INFO asked for TLS: no more plain reads
    NatsServerInfo info_;
    // Counts only PINGs sent by the timer; the one in the handshake isn't included.
    int pingsOut_ = 0;

    std::string outgoing_;  // not yet handed to the link
    size_t inFlight_ = 0;   // handed to the link, not yet written
    bool writing_ = false;

    std::map<uint64_t, Subscription> subscriptions_;
    uint64_t nextSid_ = 1;
    NatsCounters counters_;
    size_t saidTooBig_ = 0;
    bool saidNoHeaders_ = false;
    std::function<void()> onWritten_;
    bool roomPosted_ = false;
    std::string saidError_;
};

NatsClient::NatsClient(asio::io_context& io, NatsClientOptions options, NatsLineHandler onLine)
    : impl_(std::make_shared<Impl>(io, std::move(options), std::move(onLine))) {}
// Handlers still queued hold only weak pointers, so they find the object gone or stopped and
// return.
NatsClient::~NatsClient() { impl_->Stop(); }
void NatsClient::Start() { impl_->Start(); }
void NatsClient::Stop() { impl_->Stop(); }
bool NatsClient::Publish(std::string_view subject, const NatsHeaders& headers,
                         std::string_view payload, std::string_view reply) {
    return impl_->Publish(subject, headers, payload, reply);
}
bool NatsClient::CanPublish(size_t payloadBytes, size_t headerBytes) const {
    return impl_->CanPublish(payloadBytes, headerBytes);
}
uint64_t NatsClient::Subscribe(const std::string& subject, NatsMessageHandler handler) {
    return impl_->Subscribe(subject, std::move(handler));
}
void NatsClient::Unsubscribe(uint64_t sid) { impl_->Unsubscribe(sid); }
void NatsClient::OnWritten(std::function<void()> handler) { impl_->OnWritten(std::move(handler)); }
bool NatsClient::Connected() const { return impl_->IsConnected(); }
std::string NatsClient::ServerText() const { return impl_->ServerText(); }
const NatsServerInfo& NatsClient::ServerInfo() const { return impl_->Info(); }
size_t NatsClient::BufferedBytes() const { return impl_->BufferedBytes(); }
size_t NatsClient::MaxBufferedBytes() const { return impl_->MaxBufferedBytes(); }
const NatsCounters& NatsClient::Counters() const { return impl_->Counters(); }
std::string NatsClient::StatsText() const { return impl_->StatsText(); }
