#include "http_session.h"

#include <algorithm>
#include <iterator>

#include "closing.h"
#include "common/clock.h"
#include "live_session.h"
#include "notices.h"
#include "routes.h"
#include "site_policy.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

std::string_view Text(beast::string_view text) { return {text.data(), text.size()}; }

// The answer to a request that could not be read whole, or none when the client just went.
std::optional<http::status> RefusalFor(beast::error_code ec,
                                       const http::request<http::empty_body>& request,
                                       const beast::flat_buffer& unread) {
    if (ec == http::error::header_limit) {
        // The parser takes the request line as soon as the bytes hold it, or else gives up
        // on the whole header unread: then the line is the first of the unread bytes.
        if (!request.target().empty())
            return request.target().size() > requestTargetBytes
                       ? http::status::uri_too_long
                       : http::status::request_header_fields_too_large;
        std::string_view bytes(static_cast<const char*>(unread.data().data()),
                               unread.data().size());
        size_t lineEnd = bytes.find('\n');
        if (lineEnd == std::string_view::npos || lineEnd > requestTargetBytes)
            return http::status::uri_too_long;
        return http::status::request_header_fields_too_large;
    }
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

// What makes a whole request unanswerable as it stands (RFC 9112): a Transfer-Encoding that
// does not end in chunked (its body's end is unknown, and the rest would be read as the next
// request), or one on HTTP/1.0; an HTTP/1.1 request with no Host or with two.
std::optional<http::status> FramingFault(const http::request<http::empty_body>& request,
                                         bool chunked) {
    if (request.count(http::field::transfer_encoding) &&
        (!chunked || request.version() < 11))
        return http::status::bad_request;
    size_t hosts = request.count(http::field::host);
    if (hosts > 1 || (hosts == 0 && request.version() >= 11)) return http::status::bad_request;
    if (request.target().size() > requestTargetBytes) return http::status::uri_too_long;
    if (static_cast<size_t>(std::distance(request.begin(), request.end())) > requestFieldLimit)
        return http::status::request_header_fields_too_large;
    return std::nullopt;
}

}  // namespace

HttpSession::HttpSession(asio::ip::tcp::socket&& socket, BridgeState& state)
    : state_(state), socket_(std::move(socket)) {
    beast::error_code ec;
    auto remote = socket_.remote_endpoint(ec);
    if (!ec && remote.address().is_v4()) {
        status.address = remote.address().to_v4().to_uint();
        peer_ = remote.address().to_string();
    }
    state_.connections.Add(this);
}

HttpSession::~HttpSession() { state_.connections.Remove(this); }

void HttpSession::Start() { ReadRequest(); }

void HttpSession::Close() {
    closed_ = true;
    state_.connections.Remove(this);
    CancelAndClose(socket_);
}

void HttpSession::Tick(double now) {
    const ConnectionLimits& limits = state_.connections.Limits();
    if (status.waitingForRequestSince >= 0 &&
        now - status.waitingForRequestSince > state_.idleSeconds) {
        Close();
    } else if (status.writingSince >= 0 && now - status.writingSince > limits.droppedSeconds) {
        ++state_.stats.dropped;
        Close();
    } else if (drainingSince_ >= 0 && now - drainingSince_ > drainSeconds) {
        Close();
    }
}

void HttpSession::ReadRequest() {
    parser_.emplace();
    parser_->header_limit(requestHeaderBytes);
    parser_->body_limit(0);
    status.waitingForRequestSince = state_.clock.Seconds();
    http::async_read_header(socket_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                                self->OnHeader(ec);
                            });
}

void HttpSession::OnHeader(beast::error_code ec) {
    status.waitingForRequestSince = -1;
    if (closed_) return;
    const http::request<http::empty_body>& request = parser_->get();
    if (ec) {
        if (std::optional<http::status> refusal = RefusalFor(ec, request, buffer_))
            Answer(ErrorReply(*refusal), false);
        else
            Close();
        return;
    }
    if (std::optional<http::status> fault = FramingFault(request, parser_->chunked())) {
        Answer(ErrorReply(*fault), false);
        return;
    }
    std::string_view host = Text(request[http::field::host]);
    if (!state_.site.HostAllowed(host)) {
        ++state_.stats.refusedHost;
        std::string name = HostName(host);
        Refuse(http::status::misdirected_request,
               "refused a request for Host " + Quoted(host) + " from " + peer_ +
                   " (--allow-host " + (name.empty() ? "NAME" : name) + " allows it)");
        return;
    }
    std::string_view target = Text(request.target());
    if (TargetPath(target) == livePath && beast::websocket::is_upgrade(request)) {
        Upgrade();
        return;
    }
    // A body the bridge will never read (a chunked one) would be taken for the next request.
    bool keepAlive = request.keep_alive() && parser_->is_done();
    Reply reply = Route(request.method(), target, state_.sourceDescription);
    if (reply.status == http::status::ok && !parser_->is_done())
        reply = ErrorReply(http::status::payload_too_large);
    Answer(reply, keepAlive, request.method() == http::verb::head);
}

void HttpSession::Upgrade() {
    const http::request<http::empty_body>& request = parser_->get();
    auto origin = request.find(http::field::origin);
    std::optional<std::string_view> originText;
    if (origin != request.end()) originText = Text(origin->value());
    if (!state_.site.OriginAllowed(originText, Text(request[http::field::host]))) {
        ++state_.stats.refusedOrigin;
        std::optional<std::string> normal = NormalOrigin(*originText);
        Refuse(http::status::forbidden,
               "refused /live to a page of Origin " + Quoted(*originText) + " from " + peer_ +
                   " (--allow-origin " + (normal ? *normal : "ORIGIN") + " allows it)");
        return;
    }
    if (!state_.connections.AdmitLive(state_.clock.Seconds())) {
        ++state_.stats.refused;
        Answer(ErrorReply(http::status::service_unavailable), false);
        return;
    }
    // The connection leaves this session and its list entry with it.
    state_.connections.Remove(this);
    closed_ = true;
    auto live = std::make_shared<LiveSession>(std::move(socket_), status.address, state_);
    live->Start(parser_->release(), buffer_);
}

void HttpSession::Refuse(http::status answer, const std::string& notice) {
    state_.notices.Print(notice);
    Answer(ErrorReply(answer), false);
}

void HttpSession::Answer(const Reply& reply, bool keepAlive, bool headOnly) {
    ++state_.stats.requests;
    if (static_cast<unsigned>(reply.status) >= 400) ++state_.stats.rejected;
    response_ = {};
    SetReplyHeaders(response_.base(), reply);
    response_.keep_alive(keepAlive);
    if (!headOnly) response_.body() = {reply.body.data(), reply.body.size()};
    response_.content_length(reply.body.size());
    status.writingSince = state_.clock.Seconds();
    http::async_write(socket_, response_,
                      [self = shared_from_this(), keepAlive](beast::error_code ec, size_t) {
                          self->OnWritten(keepAlive, ec);
                      });
}

void HttpSession::OnWritten(bool keepAlive, beast::error_code ec) {
    status.writingSince = -1;
    if (closed_) return;
    if (ec) {
        Close();
    } else if (keepAlive) {
        ReadRequest();
    } else {
        beast::error_code ignored;
        socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        drainingSince_ = state_.clock.Seconds();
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
    socket_.async_read_some(asio::buffer(drain_),
                            [self = shared_from_this(), drained](beast::error_code ec, size_t n) {
                                if (self->closed_) return;
                                if (ec)
                                    self->Close();
                                else
                                    self->Drain(drained + n);
                            });
}
