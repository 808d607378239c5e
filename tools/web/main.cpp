// corvantis_web: any browser as a dashboard. Receives the plug-in's datagrams on a UDP port,
// checks each one as the listener does, and serves the embedded dashboard page over HTTP with
// every well-formed datagram streamed to it, as received, on the WebSocket at /live. With
// --nats it publishes them to a NATS broker as well; with --from-nats it serves what a rig
// publishes there instead.
#include <cstdio>
#include <string>
#include <vector>

#include "addresses.h"
#include "bridge.h"
#include "options.h"
#include "rig_stream.h"

namespace {

void PrintSource(const Bridge& bridge, const WebOptions& options) {
    if (const Replay* replay = bridge.Replaying()) {
        const ReplaySource& file = bridge.ReplayFile();
        std::printf("replaying %zu datagrams (%.1f s) from %s at %g times the recorded pace, "
                    "from when a page opens\n",
                    replay->Count(), replay->Span(), options.replay.c_str(), options.speed);
        if (!file.destination.empty())
            std::printf("of the capture: the datagrams to %s; %zu to other destinations and %zu "
                        "other frames left out\n",
                        file.destination.c_str(), file.otherDestinations, file.skippedFrames);
        return;
    }
    if (bridge.FromBroker()) {
        std::printf("receiving rig %s's datagrams from %s (%s)\n", options.broker.rig.c_str(),
                    options.broker.url.c_str(), RigSubject(options.broker.rig).c_str());
        return;
    }
    auto udp = bridge.DatagramEndpoint();
    std::printf("receiving datagrams on %s:%u\n", udp.address().to_string().c_str(), udp.port());
}

void PrintWhereToGo(const Bridge& bridge, const WebOptions& options) {
    auto http = bridge.HttpEndpoint();
    std::string port = std::to_string(http.port());
    PrintSource(bridge, options);
    if (options.bind == "0.0.0.0") {
        std::printf("open http://127.0.0.1:%s/ in a browser on this computer\n", port.c_str());
        std::vector<std::string> addresses = NetworkAddresses();
        for (const std::string& address : addresses)
            std::printf("open http://%s:%s/ on a tablet or phone on the network\n",
                        address.c_str(), port.c_str());
        if (addresses.empty())
            std::printf("on a tablet or phone, open http://<this computer's address>:%s/ "
                        "(ipconfig shows it)\n", port.c_str());
    } else {
        std::printf("open http://%s:%s/ in a browser\n", http.address().to_string().c_str(),
                    port.c_str());
    }
    if (options.broker.role == BrokerOptions::Publish) {
        char rate[64] = "";
        if (options.broker.maxRate > 0)
            std::snprintf(rate, sizeof rate, ", at most %g a second", options.broker.maxRate);
        std::printf("publishing every datagram to %s as %s%s\n", options.broker.url.c_str(),
                    RigSubject(options.broker.rig).c_str(), rate);
    }
    std::string warning = PlainBrokerWarning(options.broker);
    if (!warning.empty()) std::printf("%s\n", warning.c_str());
    std::printf("Ctrl+C ends it\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    WebOptions options;
    int parsed = ParseWebOptions(argc, argv, options);
    if (parsed >= 0) return parsed;
    // Never destroyed: the io_context's destructor waits for every socket operation to report
    // back, and one that a closed socket never ends would hold the exit. Ending the process
    // releases the sockets all the same.
    Bridge& bridge = *new Bridge(options);
    std::string error;
    if (!bridge.Open(error)) {
        std::fprintf(stderr, "corvantis_web: %s\n", error.c_str());
        return 3;
    }
    if (!bridge.Replaying() && !bridge.FromBroker()) error = OwnPortTarget(options.forwards, bridge.DatagramEndpoint());
    if (!error.empty()) {
        std::fprintf(stderr, "corvantis_web: %s\n", error.c_str());
        return 2;
    }
    PrintWhereToGo(bridge, options);
    bridge.Run();
    std::printf("ended after %.1f s: %s\n", bridge.Seconds(), bridge.StatsLine().c_str());
    std::fflush(stdout);
    return 0;
}
