// Not yet the client: a stub that compiles, so that the bridge can be built against client.h.
#include "client.h"

class NatsClient::Impl {
public:
    NatsClientOptions options;
    NatsServerInfo info;
    NatsCounters counters;
};

NatsClient::NatsClient(boost::asio::io_context&, NatsClientOptions options, NatsLineHandler)
    : impl_(std::make_shared<Impl>()) {
    impl_->options = std::move(options);
}
NatsClient::~NatsClient() = default;
void NatsClient::Start() {}
void NatsClient::Stop() {}
bool NatsClient::Publish(std::string_view, const NatsHeaders&, std::string_view) {
    ++impl_->counters.refusedNotConnected;
    return false;
}
bool NatsClient::CanPublish(size_t, size_t) const { return false; }
uint64_t NatsClient::Subscribe(const std::string&, NatsMessageHandler) { return 1; }
void NatsClient::Unsubscribe(uint64_t) {}
bool NatsClient::Connected() const { return false; }
std::string NatsClient::ServerText() const { return {}; }
const NatsServerInfo& NatsClient::ServerInfo() const { return impl_->info; }
size_t NatsClient::BufferedBytes() const { return 0; }
size_t NatsClient::MaxBufferedBytes() const { return impl_->options.maxBufferedBytes; }
const NatsCounters& NatsClient::Counters() const { return impl_->counters; }
std::string NatsClient::StatsText() const { return "not connected"; }
