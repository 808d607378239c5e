#pragma once
// A past session played into /live: the datagrams of a recording (the listener's own format)
// or a pcap capture, in their order and at their recorded pace times a speed. A replay drops
// nothing: it hands the next datagram out only when every live client has room for it, and
// while one has none, or no page is open at all, the replay's clock stands still. It begins
// when the first page opens /live; once the last datagram is out the bridge serves on.
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "connections.h"
#include "datagram/recording.h"

struct ReplaySource {
    std::vector<RecordedDatagram> datagrams;
    // Of a capture: the destination whose copies are played (the first datagram's), and how
    // many datagrams to other destinations and frames without a datagram were left out.
    std::string destination;
    size_t otherDestinations = 0;
    size_t skippedFrames = 0;
};

// Reads a recording or a capture (told apart by its first bytes). False with `error` set when
// the file can't be read, isn't either, or holds no datagram.
bool LoadReplay(const std::string& path, ReplaySource& source, std::string& error);

class Replay {
public:
    Replay(boost::asio::io_context& io, BridgeState& state, std::vector<RecordedDatagram> datagrams,
           double speed);
    void Start();
    void Stop();
    bool Done() const { return next_ == datagrams_.size(); }
    size_t Count() const { return datagrams_.size(); }
    // Recorded seconds from the first datagram to the last, and between two on average.
    double Span() const { return datagrams_.back().arrival - datagrams_.front().arrival; }
    double Period() const { return Count() > 1 ? Span() / (Count() - 1) : 0; }
    // "replayed 7200 datagrams in 36.1 s: 199.4 a second, 49.9 recorded seconds a second"
    std::string SummaryLine() const;

private:
    using Clock = std::chrono::steady_clock;
    void Look();
    void Step();
    Clock::time_point Due(size_t index) const;

    boost::asio::io_context& io_;
    BridgeState& state_;
    std::vector<RecordedDatagram> datagrams_;
    double speed_;
    boost::asio::steady_timer timer_;
    size_t next_ = 0;
    // The moment the first datagram's recorded time stands for; moved on by every wait for a
    // client, so that the pace after a wait is the recorded pace again.
    Clock::time_point origin_;
    Clock::time_point began_, ended_;
    bool started_ = false, held_ = false, looking_ = false, stopped_ = false;
};
