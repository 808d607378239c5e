#pragma once
// One HTTP connection: reads requests one after another (keep-alive), answers each from the
// embedded files or with a 4xx, and hands the connection to a LiveSession when a request
// upgrades /live to a WebSocket. A request must arrive whole within the idle time; an answer
// that the client does not take within the limits' drop time ends the connection.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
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
    void Shutdown() override { Close(); }
    void Tick(double now) override;

private:
    using Parser = boost::beast::http::request_parser<boost::beast::http::empty_body>;

    void ReadRequest();
    void OnHeader(boost::beast::error_code ec);
    void Upgrade();
    void Refuse(boost::beast::http::status answer, const std::string& notice);
    void Answer(const struct Reply& reply, bool keepAlive, bool headOnly = false);
    void OnWritten(bool keepAlive, boost::beast::error_code ec);
    void Drain(size_t drained);

    static constexpr size_t drainLimit = 65536;
    static constexpr double drainSeconds = 1;

    BridgeState& state_;
    boost::asio::ip::tcp::socket socket_;
    std::string peer_;
    boost::beast::flat_buffer buffer_;
    std::optional<Parser> parser_;
    boost::beast::http::response<boost::beast::http::span_body<const char>> response_;
    double drainingSince_ = -1;
    bool closed_ = false;
    char drain_[4096];
};
