#pragma once
// The client's byte stream to one server, plain TCP or TLS (tls_link.cpp over tls_session.h):
// the client reads and writes through it and never knows which it has. One read and one write
// at a time. Every handler runs on the socket's io_context; a pending operation keeps the link
// alive until its handler has run, so a link may be dropped with operations pending (Close()
// makes them end at once). Errors come in words ("the server closed the connection").
#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

class NatsLink {
public:
    // `error` empty when it went well.
    using Done = std::function<void(const std::string& error)>;
    using Received = std::function<void(const std::string& error, const char* data, size_t size)>;

    virtual ~NatsLink() = default;
    // The next bytes from the server (at least one), or an error.
    virtual void Read(Received handler) = 0;
    // All of `bytes` to the server, then the handler.
    virtual void Write(std::string bytes, Done handler) = 0;
    // Closes the socket (TLS says close_notify first when it can): pending operations end.
    virtual void Close() = 0;
    // A word for the console line once connected ("TLS 1.3"); empty for plain TCP.
    virtual std::string Description() const { return std::string(); }
};

// A Boost.Asio error in words, for the console lines.
std::string NatsSocketError(const boost::system::error_code& error);

// Writes bytes[from..] to the socket, then `done` (posted, never called inside). It sends what
// the socket takes without blocking and waits for room in between (async_wait), rather than
// leaving one overlapped send pending: Wine does not always end a send that waits for room
// when its socket is cancelled or closed, and the io_context's run() would never return.
// `keep` holds the socket and the bytes until then.
void NatsSendAll(boost::asio::ip::tcp::socket& socket, std::shared_ptr<void> keep,
                 const std::string& bytes, size_t from,
                 std::function<void(const boost::system::error_code&)> done);

class NatsPlainLink : public NatsLink, public std::enable_shared_from_this<NatsPlainLink> {
public:
    explicit NatsPlainLink(boost::asio::ip::tcp::socket socket);
    void Read(Received handler) override;
    void Write(std::string bytes, Done handler) override;
    void Close() override;
    // The socket, for a TLS link to go on with; only while nothing is pending.
    boost::asio::ip::tcp::socket TakeSocket();

private:
    boost::asio::ip::tcp::socket socket_;
    std::string reading_;
    std::string writing_;
};

// TLS over a connected socket whose server has sent its plain INFO: the handshake with
// `serverName` (the certificate checked against `caFile`, or Windows' roots when empty), then
// `done` (with an error when it failed; the link is then closed). Null, with `error` set, when
// the session cannot even start (no credentials, an unreadable CA file).
std::shared_ptr<NatsLink> StartNatsTlsLink(boost::asio::ip::tcp::socket socket,
                                           const std::string& serverName,
                                           const std::string& caFile, NatsLink::Done done,
                                           std::string& error);
