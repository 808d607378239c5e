#include "live_session.h"

#include <chrono>

namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

// The page sends nothing but the WebSocket's own control frames.
constexpr size_t incomingMessageLimit = 4096;
// About a dozen records.
constexpr int liveSendBuffer = 16384;
// What a replay may hand a client ahead of its writes: enough that a batch due at one timer
// tick never waits for a round trip, little enough that a slow page holds the replay back soon.
constexpr size_t replayQueue = 32;

}  // namespace

LiveSession::LiveSession(beast::tcp_stream&& stream, BridgeState& state)
    : state_(state), ws_(std::move(stream)) {
    state_.connections.Add(this);
}

LiveSession::~LiveSession() {
    state_.connections.Remove(this);
    if (live_) state_.live.Remove(this);
}

void LiveSession::Start(beast::http::request<beast::http::empty_body> upgrade) {
    websocket::stream_base::timeout timeout;
    auto idle = std::chrono::milliseconds(static_cast<long long>(state_.idleSeconds * 1000));
    timeout.handshake_timeout = idle;
    timeout.idle_timeout = idle;
    timeout.keep_alive_pings = true;
    ws_.set_option(timeout);
    ws_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
        response.set(beast::http::field::server, "corvantis_web");
    }));
    ws_.read_message_max(incomingMessageLimit);
    ws_.binary(true);
    ws_.auto_fragment(false);
    live_ = true;
    state_.live.Add(this);
    ws_.async_accept(upgrade, [self = shared_from_this()](beast::error_code ec) {
        self->OnAccepted(ec);
    });
}

void LiveSession::OnAccepted(beast::error_code ec) {
    // A large send buffer would hold seconds of old datagrams for a slow client, to be
    // delivered late; a small one fills soon, and from then on the client gets the newest.
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().set_option(
        boost::asio::socket_base::send_buffer_size(liveSendBuffer), ignored);
    if (ec) {
        // Beast has answered the failed handshake (a 4xx); the session ends here.
        live_ = false;
        waiting_.clear();
        state_.live.Remove(this);
        ++state_.stats.requests;
        ++state_.stats.rejected;
        return;
    }
    accepted_ = true;
    ++state_.stats.liveOpened;
    Read();
    // What came during the handshake.
    WriteNext();
    state_.live.Changed();
}

void LiveSession::Close() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
}

// A read is always waiting: it answers pings and the closing handshake, and it is what tells
// the idle timer that the client is alive.
void LiveSession::Read() {
    ws_.async_read(incoming_, [self = shared_from_this()](beast::error_code ec, size_t) {
        self->incoming_.clear();
        if (!ec) {
            self->Read();
            return;
        }
        if (self->live_) {
            self->live_ = false;
            self->state_.live.Remove(self.get());
        }
        self->Close();
    });
}

void LiveSession::Offer(const std::shared_ptr<const Datagram>& datagram) {
    if (!state_.lossless && !waiting_.empty()) {
        ++state_.stats.skipped;
        waiting_.clear();
    }
    waiting_.push_back(datagram);
    if (!writing_ && accepted_) WriteNext();
}

bool LiveSession::Ready() const { return accepted_ && waiting_.size() < replayQueue; }

void LiveSession::WriteNext() {
    if (!live_ || waiting_.empty()) return;
    writing_ = std::move(waiting_.front());
    waiting_.pop_front();
    Write();
}

void LiveSession::Write() {
    ws_.async_write(boost::asio::buffer(*writing_),
                    [self = shared_from_this()](beast::error_code ec, size_t) {
                        self->writing_.reset();
                        if (ec) {
                            self->waiting_.clear();
                            self->Close();
                            return;
                        }
                        ++self->state_.stats.sent;
                        self->WriteNext();
                        if (self->state_.lossless) self->state_.live.Changed();
                    });
}
