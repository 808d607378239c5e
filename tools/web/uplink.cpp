#include "uplink.h"

#include <boost/asio/post.hpp>
#include <chrono>
#include <cstdio>

#include "rig_stream.h"

namespace asio = boost::asio;

namespace {

// One second of the plug-in's datagrams waits for the broker; older ones give way. A reconnect
// then sends the last second, not a backlog the engineer's page would only have to catch up on.
constexpr size_t queuedDatagrams = 40;
// The client's own buffer stays small for the same reason: what it holds can no longer give
// way to newer datagrams. About a dozen messages.
constexpr size_t clientBufferBytes = 16 * 1024;
// The client has no word for "room again": while it has none the queue looks again this soon.
constexpr auto retryInterval = std::chrono::milliseconds(5);

NatsClientOptions ClientOptions(const BrokerOptions& options) {
    NatsClientOptions client;
    client.servers = options.servers;
    client.credentials = options.credentials;
    client.caFile = options.caFile;
    client.name = "corvantis_web rig " + options.rig;
    client.maxBufferedBytes = clientBufferBytes;
    return client;
}

void PrintLine(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

Uplink::Uplink(asio::io_context& io, const BrokerOptions& options)
    : io_(io),
      // A line may come from inside the client's handlers: the queue moves once they are done.
      client_(io, ClientOptions(options),
              [this](const std::string& line) {
                  PrintLine(line);
                  asio::post(io_, [this] { Drain(); });
              }),
      subject_(RigSubject(options.rig)),
      gate_(options.maxRate),
      queue_(queuedDatagrams),
      retry_(io) {}

void Uplink::Start() { client_.Start(); }

void Uplink::Stop() {
    stopped_ = true;
    retry_.cancel();
    client_.Stop();
}

void Uplink::Offer(const std::shared_ptr<const Datagram>& datagram, double arrival) {
    if (stopped_ || !gate_.Pass(arrival)) return;
    queue_.Push({datagram, arrival});
    Drain();
}

void Uplink::Drain() {
    if (stopped_ || !client_.Connected()) return;
    while (!queue_.Empty()) {
        const QueuedDatagram& next = queue_.Front();
        const NatsHeaders headers = {{std::string(arrivalHeader), ArrivalText(next.arrival)}};
        const size_t headerBytes = NatsHeaderBlock(headers).size();
        if (!client_.CanPublish(next.bytes->size(), headerBytes)) break;
        std::string_view payload(reinterpret_cast<const char*>(next.bytes->data()),
                                 next.bytes->size());
        if (client_.Publish(subject_, headers, payload)) ++published_;
        queue_.Pop();
    }
    if (!queue_.Empty()) DrainLater();
}

void Uplink::DrainLater() {
    if (retrying_) return;
    retrying_ = true;
    retry_.expires_after(retryInterval);
    retry_.async_wait([this](boost::system::error_code ec) {
        retrying_ = false;
        if (!ec) Drain();
    });
}
