/*
 * Loads a recorded or captured session and hands its datagrams to the live clients at a scaled
 * pace. LoadReplay fills a ReplaySource; a Replay then owns datagrams and walks them with next_.
 * Start hooks the live clients' change callback; each change goes through Look to a posted Step,
 * which publishes what is due, then waits on the timer or, with no client ready, for the next
 * change. Stop unhooks the callback and cancels the timer.
 */
#include "replay.h"

#include <boost/asio/post.hpp>
#include <cstdio>

#include "datagram/kinds.h"
#include "datagram/pcap.h"
#include "stats.h"

namespace asio = boost::asio;

namespace {

std::string AddressText(const sockaddr_in& address) {
    // s_addr is in network byte order, so its bytes in memory already stand in dotted order; the
    // port, read as a number, needs ntohs.
    const unsigned char* a = reinterpret_cast<const unsigned char*>(&address.sin_addr.s_addr);
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]) + ":" + std::to_string(ntohs(address.sin_port));
}

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

}  // namespace

bool LoadReplay(const std::string& path, ReplaySource& source, std::string& error) {
    std::vector<RecordedDatagram> all;
    if (!IsPcapFile(path)) {
        if (!ReadRecording(path, all, error)) return false;
        source.datagrams = std::move(all);
    } else {
        if (!ReadPcap(path, all, source.skippedFrames, error)) return false;
        // The plug-in sends each record to every device in its preferences: a capture on the
        // way holds one copy for each, and one destination's copies are the session.
        if (!all.empty()) {
            // A copy, not a reference: the loop below moves elements out of `all`, this first one
            // included.
            const sockaddr_in chosen = all.front().receiver;
            source.destination = AddressText(chosen);
            for (RecordedDatagram& d : all) {
                if (SameAddress(d.receiver, chosen))
                    source.datagrams.push_back(std::move(d));
                else
                    ++source.otherDestinations;
            }
        }
    }
    if (source.datagrams.empty()) {
        error = path + " holds no datagram";
        return false;
    }
    return true;
}

Replay::Replay(asio::io_context& io, BridgeState& state, std::vector<RecordedDatagram> datagrams,
               double speed)
    : io_(io), state_(state), datagrams_(std::move(datagrams)), speed_(speed), timer_(io) {}

void Replay::Start() {
    state_.lossless = true;
    state_.live.onChange = [this] { Look(); };
    held_ = true;
    Look();
}

void Replay::Stop() {
    stopped_ = true;
    state_.live.onChange = nullptr;
    timer_.cancel();
}

// Clients report from inside their own handlers: the replay looks again once they are done.
void Replay::Look() {
    if (looking_ || stopped_) return;
    looking_ = true;
    asio::post(io_, [this] {
        looking_ = false;
        if (!stopped_) Step();
    });
}

Replay::Clock::time_point Replay::Due(size_t index) const {
    // At speed 50, a datagram recorded 10 s after the first is due 0.2 s after origin_.
    const double recorded = datagrams_[index].arrival - datagrams_.front().arrival;
    return origin_ + std::chrono::duration_cast<Clock::duration>(
                         std::chrono::duration<double>(recorded / speed_));
}

void Replay::Step() {
    while (!Done()) {
        const Clock::time_point now = Clock::now();
        if (state_.live.Count() == 0 || !state_.live.AllReady()) {
            // Stood still from here until every page has room again (a change brings it back).
            held_ = true;
            return;
        }
        // If the next datagram was due at 10.0 s and the clients are ready again at 12.5 s,
        // origin_ moves on by 2.5 s: that datagram goes out at once and later ones keep their
        // gaps. A hold that ends before the due time leaves origin_ alone.
        if (held_) {
            held_ = false;
            if (!started_) {
                started_ = true;
                began_ = now;
                origin_ = now;
            } else if (Due(next_) < now) {
                origin_ += now - Due(next_);
            }
        }
        const Clock::time_point due = Due(next_);
        if (due > now) {
            // Setting the expiry cancels a wait still pending from an earlier Step, whose handler
            // then gets an error code and does nothing.
            timer_.expires_at(due);
            timer_.async_wait([this](boost::system::error_code ec) {
                if (!ec && !stopped_) Step();
            });
            return;
        }
        const RecordedDatagram& d = datagrams_[next_++];
        DatagramKind kind = ClassifyDatagram(d.bytes.data(), d.bytes.size());
        CountDatagram(state_.stats, kind);
        if (WellFormed(kind)) state_.live.Publish(std::make_shared<const Datagram>(d.bytes));
    }
    // A client change can lead here again after the end; ended_ still at its default marks the
    // first time, so the summary is printed once. It must be set before SummaryLine, which reads
    // it when Done() holds.
    if (ended_ == Clock::time_point()) {
        ended_ = Clock::now();
        std::printf("%s\n", SummaryLine().c_str());
        std::fflush(stdout);
    }
}

std::string Replay::SummaryLine() const {
    const double took = std::chrono::duration<double>(
                            (Done() ? ended_ : Clock::now()) - (started_ ? began_ : Clock::now()))
                            .count();
    const double recorded =
        next_ > 0 ? datagrams_[next_ - 1].arrival - datagrams_.front().arrival : 0;
    char line[200];
    std::snprintf(line, sizeof line,
                  "replayed %zu datagrams in %.1f s: %.1f a second, %.1f recorded seconds a second",
                  next_, took, took > 0 ? next_ / took : 0.0, took > 0 ? recorded / took : 0.0);
    return line;
}
