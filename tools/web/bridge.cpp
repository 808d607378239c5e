#include "bridge.h"

#include <boost/asio/ip/address_v4.hpp>
#include <chrono>
#include <cstdio>
#include <sstream>

#include "common/interrupt.h"
#include "http_session.h"
#include "routes.h"

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

std::string Failure(const char* what, const std::string& where, const error_code& ec) {
    return std::string(what) + " " + where + " failed: " + ec.message() + " (" +
           std::to_string(ec.value()) + ")";
}

template <typename Endpoint>
std::string EndpointText(const Endpoint& endpoint) {
    return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

}  // namespace

Bridge::Bridge(const WebOptions& options)
    : options_(options), state_(connectionLimit, options.idleSeconds) {}

bool Bridge::Open(std::string& error) {
    error_code ec;
    asio::ip::address_v4 address = asio::ip::make_address_v4(options_.bind, ec);
    if (ec) {
        error = "not an IPv4 address: " + options_.bind;
        return false;
    }
    asio::ip::udp::endpoint udp(address, static_cast<unsigned short>(options_.port.port));
    datagrams_.open(asio::ip::udp::v4(), ec);
    // Room for a few seconds of datagrams, so that a burst of page requests never costs one.
    if (!ec) datagrams_.set_option(asio::socket_base::receive_buffer_size(1 << 20), ec);
    if (!ec) datagrams_.bind(udp, ec);
    if (ec) {
        error = Failure("UDP bind to", EndpointText(udp), ec);
        return false;
    }
    asio::ip::tcp::endpoint tcp(address, static_cast<unsigned short>(options_.httpPort));
    acceptor_.open(asio::ip::tcp::v4(), ec);
    if (!ec) acceptor_.bind(tcp, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = Failure("HTTP bind to", EndpointText(tcp), ec);
        return false;
    }
    return true;
}

asio::ip::udp::endpoint Bridge::DatagramEndpoint() const { return datagrams_.local_endpoint(); }

asio::ip::tcp::endpoint Bridge::HttpEndpoint() const { return acceptor_.local_endpoint(); }

std::string Bridge::StatsLine() const {
    return StatsText(state_.stats, state_.connections.Open(), state_.live.Count());
}

void Bridge::Run() {
    Receive();
    Accept();
    WatchForInterrupt();
    PrintStatsLater();
    while (!stopping_) io_.run_one();
    // What is left are the closed connections' handlers: they end at once, or never if a
    // socket ignores its closing, and the program must end all the same.
    io_.run_for(std::chrono::seconds(2));
}

void Bridge::Receive() {
    datagrams_.async_receive_from(asio::buffer(buffer_), sender_,
                                  [this](error_code ec, size_t length) {
                                      if (stopping_ || ec == asio::error::operation_aborted)
                                          return;
                                      if (!ec) OnDatagram(length);
                                      // Windows reports an ICMP "port unreachable" for an
                                      // earlier send as a failed receive: read on.
                                      Receive();
                                  });
}

void Bridge::OnDatagram(size_t length) {
    DatagramKind kind = ClassifyDatagram(buffer_.data(), length);
    CountDatagram(state_.stats, kind);
    if (!WellFormed(kind) || state_.live.Count() == 0) return;
    state_.live.Publish(std::make_shared<const Datagram>(buffer_.data(), buffer_.data() + length));
}

void Bridge::Accept() {
    acceptor_.async_accept([this](error_code ec, asio::ip::tcp::socket socket) {
        if (stopping_ || ec == asio::error::operation_aborted) return;
        if (!ec) {
            if (state_.connections.Full() && !state_.connections.CloseLongestWaiting()) {
                Refuse(socket);
            } else {
                // A datagram goes out the moment it arrives, not when the last one is acked.
                error_code ignored;
                socket.set_option(asio::ip::tcp::no_delay(true), ignored);
                std::make_shared<HttpSession>(std::move(socket), state_)->Start();
            }
        }
        Accept();
    });
}

// Over the limit a connection gets a fixed 503 in one non-blocking write, and is closed.
void Bridge::Refuse(asio::ip::tcp::socket& socket) {
    ++state_.stats.refused;
    static const std::string answer = [] {
        Reply reply = ErrorReply(http::status::service_unavailable);
        http::response<http::string_body> response;
        SetReplyHeaders(response.base(), reply);
        response.body() = std::string(reply.body);
        response.keep_alive(false);
        response.prepare_payload();
        std::ostringstream text;
        text << response;
        return text.str();
    }();
    error_code ignored;
    socket.non_blocking(true, ignored);
    socket.write_some(asio::buffer(answer), ignored);
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

void Bridge::WatchForInterrupt() {
    interruptTimer_.expires_after(std::chrono::milliseconds(100));
    interruptTimer_.async_wait([this](error_code ec) {
        if (ec || stopping_) return;
        if (Interrupted())
            Stop();
        else
            WatchForInterrupt();
    });
}

void Bridge::PrintStatsLater() {
    if (options_.statsSeconds <= 0) return;
    statsTimer_.expires_after(
        std::chrono::milliseconds(static_cast<long long>(options_.statsSeconds * 1000)));
    statsTimer_.async_wait([this](error_code ec) {
        if (ec || stopping_) return;
        std::printf("stats: %s\n", StatsLine().c_str());
        std::fflush(stdout);
        PrintStatsLater();
    });
}

void Bridge::Stop() {
    stopping_ = true;
    error_code ignored;
    acceptor_.close(ignored);
    datagrams_.close(ignored);
    statsTimer_.cancel();
    state_.connections.CloseAll();
}
