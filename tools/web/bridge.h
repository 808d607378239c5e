#pragma once
// The bridge: one thread runs everything (an io_context): the UDP receiver, the HTTP acceptor,
// every session, the timers and Ctrl+C. A datagram from an accepted sender that is well formed
// (the desk tools' one check, WellFormed in tools/datagram) goes out at once to every forward
// target and every live client; a malformed one is counted and dropped. Ctrl+C sends live clients a close frame and closes
// every socket; Run returns at once when their handlers have run, or after a quarter second.
// With --nats every datagram /live gets goes to the broker too (uplink.h); with --from-nats the
// datagrams come from the broker instead of the UDP port (downlink.h).
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "connections.h"
#include "downlink.h"
#include "notices.h"
#include "options.h"
#include "replay.h"
#include "site_policy.h"
#include "uplink.h"

class Bridge {
public:
    explicit Bridge(const WebOptions& options);
    // Binds both ports, or with --replay reads the file and binds the HTTP port. False, with
    // the reason in `error`, when either can't be had.
    bool Open(std::string& error);
    // With --replay: the replay, and what was read for it (its datagrams moved into the replay).
    const Replay* Replaying() const { return replay_.get(); }
    const ReplaySource& ReplayFile() const { return replaySource_; }
    // With --from-nats: the datagrams come from the broker, and there is no UDP port.
    bool FromBroker() const { return downlink_ != nullptr; }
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
    double UnixSeconds() const { return unixAtClockStart_ + clock_.Seconds(); }
    bool AcceptedSender();
    void Forward(size_t length);
    void WatchForInterrupt();
    void TickLater();
    void PrintStatsLater();
    void Stop();

    WebOptions options_;
    Clock clock_;
    // The wall clock once, at the start: the rig's arrival times step as its steady clock does.
    double unixAtClockStart_;
    SitePolicy site_;
    Notices notices_;
    BridgeState state_;
    std::vector<boost::asio::ip::address_v4> acceptFrom_;
    std::vector<boost::asio::ip::udp::endpoint> forwards_;
    // Declared after the state, which the sessions still reach when they end.
    boost::asio::io_context io_{1};
    boost::asio::ip::udp::socket datagrams_{io_};
    boost::asio::ip::udp::socket forwarding_{io_};
    boost::asio::ip::udp::endpoint sender_;
    boost::asio::ip::tcp::acceptor acceptor_{io_};
    boost::asio::signal_set interrupts_{io_};
    boost::asio::steady_timer tickTimer_{io_};
    boost::asio::steady_timer statsTimer_{io_};
    bool stopping_ = false;
    std::array<unsigned char, 65536> buffer_;
    ReplaySource replaySource_;  // its datagrams move into the replay
    std::unique_ptr<Replay> replay_;
    std::unique_ptr<Uplink> uplink_;
    std::unique_ptr<Downlink> downlink_;
};

// The reason a forward target is the bridge's own UDP port (which would send each datagram
// back to itself), or empty.
std::string OwnPortTarget(const std::vector<ForwardTarget>& targets,
                          const boost::asio::ip::udp::endpoint& bound);
