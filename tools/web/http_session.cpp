#include "http_session.h"

#include <chrono>
#include <iterator>

#include "live_session.h"
#include "routes.h"

namespace beast = boost::beast;

namespace {

std::string_view Target(const http::request<http::empty_body>& request) {
    return std::string_view(request.target().data(), request.target().size());
}

std::chrono::milliseconds Milliseconds(double seconds) {
    return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

// The answer to a request that could not be read whole, or none when the client just went.
std::optional<http::status> RefusalFor(beast::error_code ec,
                                       const http::request<http::empty_body>& request) {
    if (ec == http::error::header_limit) return http::status::request_header_fields_too_large;
    // Nothing the bridge serves takes a body: only a GET that sent one is too large.
    if (ec == http::error::body_limit)
        return request.method() == http::verb::get ? http::status::payload_too_large
                                                   : http::status::method_not_allowed;
    // Any other parse failure is a malformed request; a client that closed or stalled in the
    // middle of one is owed no answer.
    bool parseFailure = ec.category() == beast::error_code(http::error::bad_target).category();
    if (parseFailure && ec != http::error::end_of_stream && ec != http::error::partial_message)
        return http::status::bad_request;
    return std::nullopt;
}

}  // namespace

HttpSession::HttpSession(boost::asio::ip::tcp::socket&& socket, BridgeState& state)
    : state_(state), stream_(std::move(socket)) {
    state_.connections.Add(this);
}

HttpSession::~HttpSession() { state_.connections.Remove(this); }

void HttpSession::Start() { ReadRequest(); }

void HttpSession::Close() {
    beast::error_code ignored;
    stream_.socket().close(ignored);
}

void HttpSession::ReadRequest() {
    parser_.emplace();
    parser_->header_limit(requestHeaderBytes);
    parser_->body_limit(0);
    stream_.expires_after(Milliseconds(state_.idleSeconds));
    state_.connections.SetWaiting(this, true);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                                self->OnHeader(ec);
                            });
}

void HttpSession::OnHeader(beast::error_code ec) {
    state_.connections.SetWaiting(this, false);
    const http::request<http::empty_body>& request = parser_->get();
    if (ec) {
        if (std::optional<http::status> refusal = RefusalFor(ec, request))
            Answer(ErrorReply(*refusal), false);
        else
            Close();
        return;
    }
    if (static_cast<size_t>(std::distance(request.begin(), request.end())) > requestFieldLimit) {
        Answer(ErrorReply(http::status::request_header_fields_too_large), false);
        return;
    }
    if (TargetPath(Target(request)) == livePath && beast::websocket::is_upgrade(request)) {
        stream_.expires_never();
        std::make_shared<LiveSession>(std::move(stream_), state_)->Start(parser_->release());
        return;
    }
    // A body the bridge will never read (a chunked one) would be taken for the next request.
    bool keepAlive = request.keep_alive() && parser_->is_done();
    Reply reply = Route(request.method(), Target(request));
    if (reply.status == http::status::ok && !parser_->is_done())
        reply = ErrorReply(http::status::payload_too_large);
    Answer(reply, keepAlive);
}

void HttpSession::Answer(const Reply& reply, bool keepAlive) {
    ++state_.stats.requests;
    if (static_cast<unsigned>(reply.status) >= 400) ++state_.stats.rejected;
    response_ = {};
    SetReplyHeaders(response_.base(), reply);
    response_.body() = {reply.body.data(), reply.body.size()};
    response_.keep_alive(keepAlive);
    response_.prepare_payload();
    stream_.expires_after(Milliseconds(state_.idleSeconds));
    http::async_write(stream_, response_,
                      [self = shared_from_this(), keepAlive](beast::error_code ec, size_t) {
                          self->OnWritten(keepAlive, ec);
                      });
}

void HttpSession::OnWritten(bool keepAlive, beast::error_code ec) {
    if (ec) {
        Close();
    } else if (keepAlive) {
        ReadRequest();
    } else {
        beast::error_code ignored;
        stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
        stream_.expires_after(std::chrono::seconds(1));
        Drain(0);
    }
}

// Closing a socket with unread bytes in it resets the connection, and the client may lose the
// answer with it (a header over the limit leaves the rest of itself unread): read and drop
// what the client still sends, for a moment and up to a bound, before closing.
void HttpSession::Drain(size_t drained) {
    if (drained > drainLimit) {
        Close();
        return;
    }
    stream_.async_read_some(boost::asio::buffer(drain_),
                            [self = shared_from_this(), drained](beast::error_code ec, size_t n) {
                                if (ec)
                                    self->Close();
                                else
                                    self->Drain(drained + n);
                            });
}
