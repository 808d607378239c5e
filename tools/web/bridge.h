#pragma once
// The bridge: one thread runs everything (an io_context): the UDP receiver, the HTTP acceptor,
// every session and the timers. A datagram that passes the listener's check goes out at once to
// every live client; a malformed one is counted and dropped. Ctrl+C closes every socket, and
// Run returns once the closed connections' handlers have run (two seconds at most).
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <array>
#include <memory>
#include <string>

#include "common/clock.h"
#include "connections.h"
#include "options.h"
#include "replay.h"

class Bridge {
public:
    explicit Bridge(const WebOptions& options);
    // Binds both ports, or with --replay reads the file and binds the HTTP port. False, with
    // the reason in `error`, when either can't be had.
    bool Open(std::string& error);
    // With --replay: the replay, and what was read for it (its datagrams moved into the replay).
    const Replay* Replaying() const { return replay_.get(); }
    const ReplaySource& ReplayFile() const { return replaySource_; }
    void Run();

    boost::asio::ip::udp::endpoint DatagramEndpoint() const;
    boost::asio::ip::tcp::endpoint HttpEndpoint() const;
    std::string StatsLine() const;
    double Seconds() const { return clock_.Seconds(); }

private:
    bool OpenHttp(const boost::asio::ip::address_v4& address, std::string& error);
    void Accept();
    void Refuse(boost::asio::ip::tcp::socket& socket);
    void Receive();
    void OnDatagram(size_t length);
    void WatchForInterrupt();
    void PrintStatsLater();
    void Stop();

    WebOptions options_;
    Clock clock_;
    BridgeState state_;
    // Declared after the state, which the sessions still reach when they end.
    boost::asio::io_context io_{1};
    boost::asio::ip::udp::socket datagrams_{io_};
    boost::asio::ip::udp::endpoint sender_;
    boost::asio::ip::tcp::acceptor acceptor_{io_};
    boost::asio::steady_timer interruptTimer_{io_};
    boost::asio::steady_timer statsTimer_{io_};
    bool stopping_ = false;
    std::array<unsigned char, 65536> buffer_;
    ReplaySource replaySource_;  // its datagrams move into the replay
    std::unique_ptr<Replay> replay_;
};
