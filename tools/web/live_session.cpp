#include "live_session.h"

#include <boost/asio/buffers_iterator.hpp>
#include <sstream>

#include "closing.h"
#include "common/clock.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

// The page sends nothing but the WebSocket's own control frames.
constexpr size_t incomingMessageLimit = 4096;
// About a dozen records.
constexpr int liveSendBuffer = 16384;
// A client that is given everything (a replay, a page fed from the broker) has nothing to give
// way: room for the batches of a race given late lets a write end at once, not in pieces each
// waiting for the page to have read the one before (under Wine a round trip each).
constexpr int losslessSendBuffer = 512 * 1024;
// What a replay may hand a client ahead of its writes: enough that a batch due at one timer
// tick never waits for a round trip, little enough that a slow page holds the replay back soon.
constexpr size_t replayQueue = 32;

}  // namespace

LiveSession::LiveSession(asio::ip::tcp::socket&& socket, uint32_t address, BridgeState& state)
    : state_(state), ws_(std::move(socket)) {
    status.address = address;
    status.live = true;
    heardAt_ = state_.clock.Seconds();
    state_.connections.Add(this);
    state_.live.Add(this);
}

LiveSession::~LiveSession() { Leave(); }

void LiveSession::Leave() {
    state_.connections.Remove(this);
    state_.live.Remove(this);
}

void LiveSession::Start(beast::http::request<beast::http::empty_body> upgrade,
                        const beast::flat_buffer& unread) {
    // Beast's own timers close the socket without cancelling what is pending on it (see
    // closing.h): the idle time and the pings are kept by Tick instead.
    ws_.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                   websocket::stream_base::none(), false});
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
        response.set(beast::http::field::server, "corvantis_web");
    }));
    ws_.control_callback([this](websocket::frame_type, beast::string_view) {
        heardAt_ = state_.clock.Seconds();
        pinged_ = false;
    });
    ws_.read_message_max(incomingMessageLimit);
    ws_.binary(true);
    ws_.auto_fragment(false);
    // The handshake is read again from bytes: the request as it came, then whatever followed
    // it, so that a frame sent in the same packet as the request is read, not lost.
    std::ostringstream handshake;
    handshake << upgrade.base();
    std::string bytes = handshake.str();
    bytes.append(asio::buffers_begin(unread.data()), asio::buffers_end(unread.data()));
    status.writingSince = state_.clock.Seconds();
    ws_.async_accept(asio::buffer(bytes), [self = shared_from_this()](beast::error_code ec) {
        self->OnAccepted(ec);
    });
}

void LiveSession::OnAccepted(beast::error_code ec) {
    status.writingSince = -1;
    if (closed_) return;
    // A large send buffer would hold seconds of old datagrams for a slow client, to be
    // delivered late; a small one fills soon, and from then on the client gets the newest.
    beast::error_code ignored;
    ws_.next_layer().set_option(
        asio::socket_base::send_buffer_size(state_.lossless ? losslessSendBuffer : liveSendBuffer),
        ignored);
    if (ec) {
        // Beast has answered the failed handshake (a 4xx); the session ends here.
        Forget();
        Leave();
        ++state_.stats.requests;
        ++state_.stats.rejected;
        return;
    }
    accepted_ = true;
    announcement_ = state_.linkNote;
    ++state_.stats.liveOpened;
    heardAt_ = state_.clock.Seconds();
    Read();
    WriteNext();  // what came during the handshake
    state_.live.Changed();
}

void LiveSession::Close() {
    closed_ = true;
    Leave();
    CancelAndClose(ws_.next_layer());
}

void LiveSession::Shutdown() {
    if (!accepted_ || closed_ || status.writingSince >= 0) {
        Close();
        return;
    }
    Forget();
    state_.live.Remove(this);
    status.writingSince = state_.clock.Seconds();
    ws_.async_close(websocket::close_code::going_away,
                    [self = shared_from_this()](beast::error_code) { self->Close(); });
}

void LiveSession::Tick(double now) {
    if (closed_) return;
    if (status.writingSince >= 0 &&
        now - status.writingSince > state_.connections.Limits().droppedSeconds) {
        ++state_.stats.dropped;
        Close();
    } else if (now - heardAt_ > state_.idleSeconds) {
        Close();
    } else if (accepted_ && !pinged_ && now - heardAt_ > state_.idleSeconds / 2) {
        pingDue_ = true;
        WriteNext();
    }
}

// A read is always waiting: it answers pings and the closing handshake, and it is what tells
// the bridge that the client is alive.
void LiveSession::Read() {
    ws_.async_read(incoming_, [self = shared_from_this()](beast::error_code ec, size_t) {
        self->incoming_.clear();
        if (self->closed_) return;
        if (ec) {
            self->Close();
            return;
        }
        self->heardAt_ = self->state_.clock.Seconds();
        self->Read();
    });
}

void LiveSession::Offer(const std::shared_ptr<const Datagram>& datagram,
                        const std::shared_ptr<const LiveNote>& note) {
    if (!state_.lossless && !waiting_.empty()) {
        ++state_.stats.skipped;
        waiting_.clear();
    }
    waiting_.push_back({datagram, note});
    WriteNext();
}

void LiveSession::Announce(const std::shared_ptr<const LiveNote>& note) {
    announcement_ = note;
    WriteNext();
}

void LiveSession::Forget() {
    waiting_.clear();
    afterNote_.reset();
    announcement_.reset();
}

bool LiveSession::Ready() const {
    return accepted_ && !closed_ && waiting_.size() < replayQueue;
}

// One write at a time: a ping, a datagram whose note is out, an announcement, or the next
// datagram (its note first).
void LiveSession::WriteNext() {
    if (!accepted_ || closed_ || status.writingSince >= 0) return;
    auto done = [self = shared_from_this()](beast::error_code ec, size_t = 0) {
        self->OnWritten(ec);
    };
    status.writingSince = state_.clock.Seconds();
    if (pingDue_) {
        pingDue_ = false;
        pinged_ = true;
        ws_.async_ping({}, [done](beast::error_code ec) { done(ec); });
    } else if (afterNote_) {
        writing_ = std::move(afterNote_);
        ws_.binary(true);
        ws_.async_write(asio::buffer(*writing_), done);
    } else if (announcement_) {
        writingNote_ = std::move(announcement_);
        ws_.text(true);
        ws_.async_write(asio::buffer(*writingNote_), done);
    } else if (!waiting_.empty()) {
        Waiting next = std::move(waiting_.front());
        waiting_.pop_front();
        if (next.note) {
            afterNote_ = std::move(next.datagram);
            writingNote_ = std::move(next.note);
            ws_.text(true);
            ws_.async_write(asio::buffer(*writingNote_), done);
        } else {
            writing_ = std::move(next.datagram);
            ws_.binary(true);
            ws_.async_write(asio::buffer(*writing_), done);
        }
    } else {
        status.writingSince = -1;
    }
}

void LiveSession::OnWritten(beast::error_code ec) {
    status.writingSince = -1;
    bool wasDatagram = writing_ != nullptr;
    writing_.reset();
    writingNote_.reset();
    if (closed_) return;
    if (ec) {
        Forget();
        Close();
        return;
    }
    if (wasDatagram) ++state_.stats.sent;
    WriteNext();
    if (wasDatagram && state_.lossless) state_.live.Changed();
}
