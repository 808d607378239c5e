#pragma once
// One HTTP connection: reads requests one after another (keep-alive), answers each from the
// embedded files or with a 4xx, and hands the connection to a LiveSession when a request
// upgrades /live to a WebSocket. A request must arrive whole within the idle time.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstddef>
#include <memory>
#include <optional>

#include "connections.h"

class HttpSession : public Connection, public std::enable_shared_from_this<HttpSession> {
public:
    HttpSession(boost::asio::ip::tcp::socket&& socket, BridgeState& state);
    ~HttpSession();
    void Start();
    void Close() override;

private:
    using Parser = boost::beast::http::request_parser<boost::beast::http::empty_body>;

    void ReadRequest();
    void OnHeader(boost::beast::error_code ec);
    void Answer(const struct Reply& reply, bool keepAlive);
    void OnWritten(bool keepAlive, boost::beast::error_code ec);
    void Drain(size_t drained);

    static constexpr size_t drainLimit = 65536;

    BridgeState& state_;
    boost::beast::tcp_stream stream_;
    boost::beast::flat_buffer buffer_;
    std::optional<Parser> parser_;
    boost::beast::http::response<boost::beast::http::span_body<const char>> response_;
    char drain_[4096];
};
