/*
 * Puts sending, receiving and closing over a connected TCP socket behind the link's handlers and
 * turns socket errors into words. A write stays in the link's own buffer while the send loop
 * pushes out what the socket takes, waits for room and resumes where it stopped. The handlers hold
 * a shared pointer to the link, so the link must already be owned by one when reading or writing
 * starts.
 */
#include "link.h"

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

namespace asio = boost::asio;
using boost::system::error_code;

std::string NatsSocketError(const error_code& error) {
    if (error == asio::error::eof) return "the server closed the connection";
    if (error == asio::error::connection_reset) return "the connection was reset";
    if (error == asio::error::connection_refused) return "the connection was refused";
    if (error == asio::error::connection_aborted) return "the connection was aborted";
    if (error == asio::error::timed_out) return "the connection timed out";
    if (error == asio::error::host_unreachable) return "the host is unreachable";
    if (error == asio::error::network_unreachable) return "the network is unreachable";
    if (error == asio::error::operation_aborted) return "closed";
    // Other errors keep the system's text without its trailing dots, blanks and line ends, and
    // with the number added: "Access denied.\r\n" with value 5 becomes "Access denied (5)".
    std::string text = error.message();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' ||
                             text.back() == '.'))
        text.pop_back();
    return text + " (" + std::to_string(error.value()) + ")";
}

void NatsSendAll(asio::ip::tcp::socket& socket, std::shared_ptr<void> keep,
                 const std::string& bytes, size_t from,
                 std::function<void(const error_code&)> done) {
    error_code ec;
    if (socket.is_open()) socket.non_blocking(true, ec);
    if (!socket.is_open()) ec = asio::error::operation_aborted;
    while (!ec && from < bytes.size()) {
        size_t sent = socket.write_some(asio::buffer(bytes.data() + from, bytes.size() - from), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            ec.clear();
            socket.async_wait(asio::ip::tcp::socket::wait_write,
                              [&socket, keep, &bytes, from, done](const error_code& ec) {
                                  if (ec) {
                                      done(ec);
                                      return;
                                  }
                                  // Starts again from the first unsent byte; `from` was captured
                                  // by value after the last successful write.
                                  NatsSendAll(socket, keep, bytes, from, done);
                              });
            return;
        }
        from += sent;
    }
    asio::post(socket.get_executor(), [keep, done, ec] { done(ec); });
}

NatsPlainLink::NatsPlainLink(asio::ip::tcp::socket socket) : socket_(std::move(socket)) {}

void NatsPlainLink::Read(Received handler) {
    reading_.resize(64 * 1024);
    socket_.async_read_some(
        asio::buffer(reading_),
        [self = shared_from_this(), handler = std::move(handler)](error_code ec, size_t size) {
            if (ec) {
                handler(NatsSocketError(ec), nullptr, 0);
            } else {
                // The data pointer leads into the link's buffer, which the next Read() overwrites,
                // so the handler must use or copy the bytes first.
                handler(std::string(), self->reading_.data(), size);
            }
        });
}

void NatsPlainLink::Write(std::string bytes, Done handler) {
    writing_ = std::move(bytes);
    NatsSendAll(socket_, shared_from_this(), writing_, 0,
                [self = shared_from_this(), handler = std::move(handler)](const error_code& ec) {
                    // Cleared before the handler runs, because the handler may start the next
                    // Write(), whose bytes a later clear would wipe.
                    self->writing_.clear();
                    handler(ec ? NatsSocketError(ec) : std::string());
                });
}

void NatsPlainLink::Close() {
    error_code ignored;
    // Cancelled first: Wine's closesocket leaves a send that waits for room pending for ever.
    socket_.cancel(ignored);
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
}

// Leaves this link with a closed socket, so a later Write() ends with "closed".
asio::ip::tcp::socket NatsPlainLink::TakeSocket() { return std::move(socket_); }
