#include "uplink.h"

#include <boost/asio/post.hpp>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "datagram/kinds.h"
#include "record/telemetry_record.h"
#include "rig_stream.h"

namespace asio = boost::asio;

namespace {

// One second of the plug-in's datagrams waits for the broker; older ones give way. A reconnect
// then sends the last second, not a backlog the engineer's page would only have to catch up on.
constexpr size_t queuedDatagrams = 40;
// The client's own buffer stays small for the same reason: what it holds can no longer give
// way to newer datagrams. About a dozen messages.
constexpr size_t clientBufferBytes = 16 * 1024;
// The broker back after an outage misses the rig's datagrams until the rig is back too: the
// rig tries again at least this often.
constexpr double longestRetry = 2;

NatsClientOptions ClientOptions(const BrokerOptions& options) {
    NatsClientOptions client;
    client.servers = options.servers;
    client.credentials = options.credentials;
    client.caFile = options.caFile;
    client.name = "corvantis_web rig " + options.rig;
    client.maxBufferedBytes = clientBufferBytes;
    client.reconnectMax = longestRetry;
    // A rig's user taken out of the broker's configuration stays out: it says so, once.
    client.retryRefused = false;
    return client;
}

void PrintLine(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

Uplink::Uplink(asio::io_context& io, const BrokerOptions& options)
    : io_(io),
      client_(io, ClientOptions(options), [this](const std::string& line) { OnLine(line); }),
      requests_(io, client_, InboxPrefixFor(options.credentials)),
      keeper_(requests_, options.rig, options.keepHours, PrintLine),
      subject_(RigSubject(options.rig)),
      gate_(options.maxRate),
      queue_(queuedDatagrams) {}

void Uplink::Start() { client_.Start(); }

void Uplink::Stop() {
    stopped_ = true;
    requests_.Cancel();
    client_.Stop();
}

// The line may come from inside the client's handlers: the stream is asked for once they are
// done.
void Uplink::OnLine(const std::string& line) {
    PrintLine(line);
    if (line.rfind("nats: connected to ", 0) != 0) return;
    asio::post(io_, [this] {
        if (!stopped_ && client_.Connected()) keeper_.OnConnected();
    });
}

void Uplink::Offer(const std::shared_ptr<const Datagram>& datagram, double arrival) {
    if (stopped_ || !gate_.Pass(arrival, BringsScoring(*datagram))) return;
    queue_.Push({datagram, arrival});
    Drain();
}

bool Uplink::BringsScoring(const Datagram& datagram) {
    if (!CarriesRecord(ClassifyDatagram(datagram.data(), datagram.size()))) return false;
    float sessionTime;
    std::memcpy(&sessionTime, datagram.data() + offsetof(TelemetryRecord, sessionTime),
                sizeof sessionTime);
    bool brings = sessionTime != lastSessionTime_;
    lastSessionTime_ = sessionTime;
    return brings;
}

void Uplink::Drain() {
    if (stopped_) return;
    while (!queue_.Empty() && client_.Connected()) {
        const QueuedDatagram& next = queue_.Front();
        const NatsHeaders headers = {{std::string(arrivalHeader), ArrivalText(next.arrival)}};
        if (!client_.CanPublish(next.bytes->size(), NatsHeaderBlock(headers).size())) break;
        std::string_view payload(reinterpret_cast<const char*>(next.bytes->data()),
                                 next.bytes->size());
        if (client_.Publish(subject_, headers, payload)) ++published_;
        queue_.Pop();
    }
    // The client is asked to say when it has written (or connected) only while datagrams wait
    // for it: each of its words is a handler of its own, a round through Wine's server.
    bool waiting = !queue_.Empty();
    if (waiting == waitingForRoom_) return;
    waitingForRoom_ = waiting;
    client_.OnWritten(waiting ? std::function<void()>([this] { Drain(); }) : nullptr);
}
