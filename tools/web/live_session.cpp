#include "live_session.h"

#include <chrono>

namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

// The page sends nothing but the WebSocket's own control frames.
constexpr size_t incomingMessageLimit = 4096;
// About a dozen records.
constexpr int liveSendBuffer = 16384;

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
        state_.live.Remove(this);
        waiting_.reset();
        ++state_.stats.requests;
        ++state_.stats.rejected;
        return;
    }
    accepted_ = true;
    ++state_.stats.liveOpened;
    Read();
    // The newest datagram that came during the handshake.
    if (waiting_) {
        writing_ = std::move(waiting_);
        Write();
    }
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
    if (writing_ || !accepted_) {
        if (waiting_) ++state_.stats.skipped;
        waiting_ = datagram;
        return;
    }
    writing_ = datagram;
    Write();
}

void LiveSession::Write() {
    ws_.async_write(boost::asio::buffer(*writing_),
                    [self = shared_from_this()](beast::error_code ec, size_t) {
                        self->writing_.reset();
                        if (ec) {
                            self->waiting_.reset();
                            self->Close();
                            return;
                        }
                        ++self->state_.stats.sent;
                        if (self->live_ && self->waiting_) {
                            self->writing_ = std::move(self->waiting_);
                            self->Write();
                        }
                    });
}
