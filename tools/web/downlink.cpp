#include "downlink.h"

#include <boost/asio/post.hpp>
#include <cstdio>

#include "common/clock.h"
#include "live_notes.h"
#include "rig_history.h"

namespace asio = boost::asio;

namespace {

double UnixSeconds() { return UnixMicroseconds() / 1e6; }

NatsClientOptions ClientOptions(const BrokerOptions& options) {
    NatsClientOptions client;
    client.servers = options.servers;
    client.credentials = options.credentials;
    client.caFile = options.caFile;
    client.name = "corvantis_web engineer of rig " + options.rig;
    // A user taken out of the broker's configuration stays out: the page says so at once.
    client.retryRefused = false;
    return client;
}

void PrintLine(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

Downlink::Downlink(asio::io_context& io, const BrokerOptions& options, BridgeState& state)
    : io_(io),
      state_(state),
      rig_(options.rig),
      client_(io, ClientOptions(options), [this](const std::string& line) { OnLine(line); }),
      requests_(io, client_, InboxPrefixFor(options.credentials)) {}

void Downlink::Start() {
    // Each page's feed gives it every datagram, and waits while the page has no room.
    state_.lossless = true;
    state_.live.onJoin = [this](LiveClient* page) { Join(page); };
    state_.live.onLeave = [this](LiveClient* page) { Leave(page); };
    state_.live.onChange = [this] { PokeLater(); };
    link_.since = UnixSeconds();
    Tell();
    client_.Start();
}

void Downlink::Stop() {
    stopped_ = true;
    state_.live.onJoin = nullptr;
    state_.live.onLeave = nullptr;
    state_.live.onChange = nullptr;
    for (auto& [page, feed] : feeds_) feed->Stop();
    feeds_.clear();
    requests_.Cancel();
    client_.Stop();
}

void Downlink::Join(LiveClient* page) {
    if (stopped_) return;
    auto feed = std::make_shared<HistoryFeed>(io_, client_, requests_, rig_, *page, state_.stats,
                                              ++pages_, PrintLine);
    feeds_[page] = feed;
    feed->Start();
}

void Downlink::Leave(LiveClient* page) {
    auto it = feeds_.find(page);
    if (it == feeds_.end()) return;
    it->second->Stop();
    feeds_.erase(it);
}

void Downlink::PokeLater() {
    if (poking_ || stopped_) return;
    poking_ = true;
    asio::post(io_, [this] {
        poking_ = false;
        if (stopped_) return;
        // A feed may make its page leave (a failed write): the list is copied first.
        auto feeds = feeds_;
        for (auto& [page, feed] : feeds) feed->Poke();
    });
}

// The line may come from inside the client's handlers, before its state has settled: the link
// is read once they are done.
void Downlink::OnLine(const std::string& line) {
    PrintLine(line);
    asio::post(io_, [this, line] {
        if (stopped_) return;
        if (FollowBrokerLine(link_, line, client_.Connected(), UnixSeconds())) Tell();
        PokeLater();
    });
}

void Downlink::Tell() {
    state_.linkNote = std::make_shared<const LiveNote>(LinkNote(link_));
    state_.live.Announce(state_.linkNote);
}
