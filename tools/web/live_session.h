#pragma once
// One client of the live stream: a WebSocket on /live that gets every forwarded datagram as
// one binary message. A client that reads slower than datagrams come gets only the newest:
// at most one message is being written and one waits, replaced by each newer datagram, so a
// stalled browser costs two datagrams of memory and never delays the others. The bridge
// pings a client that sends nothing and closes it after the idle time without an answer.
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <memory>

#include "connections.h"

class LiveSession : public Connection,
                    public LiveClient,
                    public std::enable_shared_from_this<LiveSession> {
public:
    LiveSession(boost::beast::tcp_stream&& stream, BridgeState& state);
    ~LiveSession();
    void Start(boost::beast::http::request<boost::beast::http::empty_body> upgrade);
    void Close() override;
    void Offer(const std::shared_ptr<const Datagram>& datagram) override;
    bool Ready() const override;

private:
    void OnAccepted(boost::beast::error_code ec);
    void Read();
    void WriteNext();
    void Write();

    BridgeState& state_;
    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
    boost::beast::flat_buffer incoming_;
    // On the live list from the upgrade request on, so that a client that has had the
    // handshake's answer never misses a datagram that arrives after it; written to only once
    // the handshake is done.
    bool live_ = false;
    bool accepted_ = false;
    std::shared_ptr<const Datagram> writing_;
    // Live: at most the one newest datagram. In a replay: up to replayQueue of them, in order.
    std::deque<std::shared_ptr<const Datagram>> waiting_;
};
