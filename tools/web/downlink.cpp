#include "downlink.h"

#include <boost/asio/post.hpp>
#include <cstdio>

#include "common/clock.h"
#include "datagram/kinds.h"
#include "live_notes.h"
#include "rig_stream.h"
#include "stats.h"

namespace asio = boost::asio;

namespace {

double UnixSeconds() { return UnixMicroseconds() / 1e6; }

NatsClientOptions ClientOptions(const BrokerOptions& options) {
    NatsClientOptions client;
    client.servers = options.servers;
    client.credentials = options.credentials;
    client.caFile = options.caFile;
    client.name = "corvantis_web engineer of rig " + options.rig;
    return client;
}

}  // namespace

Downlink::Downlink(asio::io_context& io, const BrokerOptions& options, BridgeState& state)
    : io_(io),
      state_(state),
      client_(io, ClientOptions(options), [this](const std::string& line) { OnLine(line); }),
      subject_(RigSubject(options.rig)) {}

void Downlink::Start() {
    link_.since = UnixSeconds();
    Tell();
    client_.Subscribe(subject_, [this](const NatsMessage& message) { OnMessage(message); });
    client_.Start();
}

void Downlink::Stop() {
    stopped_ = true;
    client_.Stop();
}

// Checked as a datagram from the network is: the broker passes on whatever anyone publishes.
void Downlink::OnMessage(const NatsMessage& message) {
    if (stopped_) return;
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.payload.data());
    DatagramKind kind = ClassifyDatagram(bytes, message.payload.size());
    CountDatagram(state_.stats, kind);
    if (!WellFormed(kind)) return;
    // A message from a program that dates nothing is dated on arrival here.
    const std::string* header = message.Header(arrivalHeader);
    std::optional<double> arrival = header ? ParseArrival(*header) : std::nullopt;
    if (state_.live.Count() == 0) return;
    state_.live.Publish(
        std::make_shared<const Datagram>(bytes, bytes + message.payload.size()),
        std::make_shared<const LiveNote>(ArrivalNote(arrival ? *arrival : UnixSeconds())));
}

// The line may come from inside the client's handlers, before its state has settled: the link
// is read once they are done.
void Downlink::OnLine(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    asio::post(io_, [this, line] {
        if (!stopped_ && FollowBrokerLine(link_, line, client_.Connected(), UnixSeconds()))
            Tell();
    });
}

void Downlink::Tell() {
    state_.linkNote = std::make_shared<const LiveNote>(LinkNote(link_));
    state_.live.Announce(state_.linkNote);
}
