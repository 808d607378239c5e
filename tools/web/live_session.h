#pragma once
// One client of the live stream: a WebSocket on /live that gets every forwarded datagram as
// one binary message. A client that reads slower than datagrams come gets only the newest:
// at most one message is being written and one waits, replaced by each newer datagram, so a
// stalled browser costs two datagrams of memory and never delays the others. In a replay the
// client queues up to replayQueue datagrams instead, and the replay waits for room. One whose
// message has been on its way longer than the limits' drop time is dropped. The bridge pings
// a client that sends nothing for half the idle time and closes it when nothing has come for
// the whole idle time. A broker-fed bridge's notes (live_notes.h) go out as text messages.
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <deque>
#include <memory>

#include "connections.h"

class LiveSession : public Connection,
                    public LiveClient,
                    public std::enable_shared_from_this<LiveSession> {
public:
    LiveSession(boost::asio::ip::tcp::socket&& socket, uint32_t address, BridgeState& state);
    ~LiveSession();
    // `upgrade` is the request as parsed; `unread` what the client sent after it (frames
    // that came in the same packet), which the WebSocket reads first.
    void Start(boost::beast::http::request<boost::beast::http::empty_body> upgrade,
               const boost::beast::flat_buffer& unread);
    void Close() override;
    void Shutdown() override;
    void Tick(double now) override;
    void Offer(const std::shared_ptr<const Datagram>& datagram,
               const std::shared_ptr<const LiveNote>& note) override;
    void Announce(const std::shared_ptr<const LiveNote>& note) override;
    bool Ready() const override;

private:
    void OnAccepted(boost::beast::error_code ec);
    void Read();
    void WriteNext();
    void OnWritten(boost::beast::error_code ec);
    void Leave();

    BridgeState& state_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
    boost::beast::flat_buffer incoming_;
    // On the live list from the upgrade request on, so that a client that has had the
    // handshake's answer never misses a datagram that arrives after it; written to only once
    // the handshake is done.
    bool accepted_ = false;
    bool closed_ = false;
    bool pingDue_ = false, pinged_ = false;
    double heardAt_;
    struct Waiting {
        std::shared_ptr<const Datagram> datagram;
        std::shared_ptr<const LiveNote> note;
    };
    void Forget();

    std::shared_ptr<const Datagram> writing_;
    std::shared_ptr<const LiveNote> writingNote_;
    // The datagram whose note has gone out: it goes next, so that nothing comes between them.
    std::shared_ptr<const Datagram> afterNote_;
    std::shared_ptr<const LiveNote> announcement_;
    // Live: at most the one newest datagram. In a replay: up to replayQueue of them, in order.
    std::deque<Waiting> waiting_;
};
