/*
 * Takes datagrams from a UDP socket, a recording or a broker, and serves them to web clients over
 * HTTP. Open picks the source and binds the sockets, and has to succeed before Run, which starts
 * everything and then runs the handlers one at a time. Receiving, accepting and the timers each
 * start their next wait from their own handler, until stopping_ is set. Stop sets it and closes
 * the sockets, while Run goes on a little longer to let the sessions finish.
 */
#include "bridge.h"

#include <boost/asio/ip/address_v4.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <sstream>

#include "addresses.h"
#include "closing.h"
#include "http_session.h"
#include "routes.h"

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

namespace {

// How often the sessions are checked for what has taken too long.
constexpr auto tickInterval = std::chrono::milliseconds(250);
// Ctrl+C: how long the close frames have to go out before the program ends regardless.
constexpr auto closingTime = std::chrono::milliseconds(250);

std::string Failure(const char* what, const std::string& where, const error_code& ec) {
    return std::string(what) + " " + where + " failed: " + ec.message() + " (" +
           std::to_string(ec.value()) + ")";
}

// UDP and TCP endpoints are unrelated types with the same accessors, so a template serves both.
template <typename Endpoint>
std::string EndpointText(const Endpoint& endpoint) {
    return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

}  // namespace

// Finds the first --forward target that leads back to the bridge's own socket, where a forwarded
// datagram could be received and forwarded again without end. Returns the message for it, or an
// empty string when there is none.
std::string OwnPortTarget(const std::vector<ForwardTarget>& targets,
                          const asio::ip::udp::endpoint& bound) {
    asio::ip::address_v4 bind = bound.address().to_v4();
    std::vector<std::string> adapters;
    // A socket bound to the unspecified address receives on all of this computer's addresses, so
    // they are all needed for comparison. They are fetched once, ahead of the loop.
    if (bind.is_unspecified()) adapters = NetworkAddresses();
    for (const ForwardTarget& target : targets) {
        // Another port on this computer is a proper target, such as a second program listening
        // there.
        if (target.port != bound.port()) continue;
        asio::ip::address_v4 address = asio::ip::make_address_v4(target.address);
        // Bound to one address, the socket receives only what is sent to that address, so equality
        // is the whole test.
        bool own = address == bind;
        if (bind.is_unspecified())
            own = own || address.is_loopback() || address.is_unspecified() ||
                  std::find(adapters.begin(), adapters.end(), target.address) != adapters.end();
        if (own)
            return "--forward " + target.address + ":" + std::to_string(target.port) +
                   " is the bridge's own port";
    }
    return "";
}

// Unix time less the clock's reading gives the Unix time at the clock's zero: 1000.0 with the
// clock at 2.5 gives 997.5. Members are initialised in the order the class declares them, so
// clock_ must be declared before unixAtClockStart_.
Bridge::Bridge(const WebOptions& options)
    : options_(options),
      unixAtClockStart_(UnixMicroseconds() / 1e6 - clock_.Seconds()),
      site_(options.bind, options.allowHosts, options.allowOrigins),
      state_(ConnectionLimits{}, options.idleSeconds, clock_, site_, notices_) {
    // This form of make_address_v4 throws on malformed text, so the option lists must hold valid
    // IPv4 addresses by now. Open uses the form that reports an error instead.
    for (const std::string& address : options.acceptFrom)
        acceptFrom_.push_back(asio::ip::make_address_v4(address));
    for (const ForwardTarget& target : options.forwards)
        forwards_.emplace_back(asio::ip::make_address_v4(target.address), target.port);
}

bool Bridge::Open(std::string& error) {
    error_code ec;
    asio::ip::address_v4 address = asio::ip::make_address_v4(options_.bind, ec);
    if (ec) {
        error = "not an IPv4 address: " + options_.bind;
        return false;
    }
    // A replay takes precedence over the broker, and both a replay and a subscription return
    // before any UDP socket is opened, so --forward has no effect with them.
    if (!options_.replay.empty()) {
        if (!LoadReplay(options_.replay, replaySource_, error)) return false;
        // The datagrams are moved out, so replaySource_ must not be used for them afterwards.
        replay_ = std::make_unique<Replay>(io_, state_, std::move(replaySource_.datagrams),
                                           options_.speed);
        state_.sourceDescription =
            ReplayDescription(options_.replay, options_.speed, replay_->Period());
        return OpenHttp(address, error);
    }
    if (options_.broker.role == BrokerOptions::Subscribe) {
        downlink_ = std::make_unique<Downlink>(io_, options_.broker, state_);
        state_.sourceDescription = BrokerDescription(options_.broker.rig);
        return OpenHttp(address, error);
    }
    // Publishing adds to the UDP source and doesn't replace it, so the code goes on to open the
    // socket.
    if (options_.broker.role == BrokerOptions::Publish)
        uplink_ = std::make_unique<Uplink>(io_, options_.broker);
    asio::ip::udp::endpoint udp(address, static_cast<unsigned short>(options_.port.port));
    datagrams_.open(asio::ip::udp::v4(), ec);
    // Room for a few seconds of datagrams, so that a burst of page requests never costs one.
    if (!ec) datagrams_.set_option(asio::socket_base::receive_buffer_size(1 << 20), ec);
    // Each call runs only while ec is clear, so the error reported is the first one.
    if (!ec) datagrams_.bind(udp, ec);
    if (ec) {
        error = Failure("UDP bind to", EndpointText(udp), ec);
        return false;
    }
    if (!forwards_.empty()) {
        // Sends never wait: a copy a full socket can't take is counted and dropped.
        forwarding_.open(asio::ip::udp::v4(), ec);
        if (!ec) forwarding_.non_blocking(true, ec);
        if (ec) {
            error = Failure("UDP socket for", "--forward", ec);
            return false;
        }
    }
    return OpenHttp(address, error);
}

bool Bridge::OpenHttp(const asio::ip::address_v4& address, std::string& error) {
    error_code ec;
    asio::ip::tcp::endpoint tcp(address, static_cast<unsigned short>(options_.httpPort));
    acceptor_.open(asio::ip::tcp::v4(), ec);
    if (!ec) acceptor_.bind(tcp, ec);
    // The socket listens before Run is called, so with port 0 HttpEndpoint can already tell which
    // port the system chose.
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        error = Failure("HTTP bind to", EndpointText(tcp), ec);
        return false;
    }
    return true;
}

// Throws when the UDP socket isn't open, as with a replay or a subscription.
asio::ip::udp::endpoint Bridge::DatagramEndpoint() const { return datagrams_.local_endpoint(); }

asio::ip::tcp::endpoint Bridge::HttpEndpoint() const { return acceptor_.local_endpoint(); }

std::string Bridge::StatsLine() const {
    // At most one of the two broker parts is added: Open returns as soon as it has made a
    // downlink, before it could make an uplink.
    std::string line = StatsText(state_.stats, state_.connections.Open(), state_.live.Count());
    if (uplink_)
        line += BrokerStatsText({true, uplink_->Published(), uplink_->Dropped(),
                                 uplink_->Reconnects()});
    if (downlink_) line += BrokerStatsText({false, 0, 0, downlink_->Reconnects()});
    return line;
}

// Starts the one source Open has set up, then the rest. run_one comes back after a single handler,
// so the loop notices stopping_ as soon as the handler that called Stop returns.
void Bridge::Run() {
    if (replay_)
        replay_->Start();
    else if (downlink_)
        downlink_->Start();
    else
        Receive();
    if (uplink_) uplink_->Start();
    Accept();
    WatchForInterrupt();
    TickLater();
    PrintStatsLater();
    while (!stopping_) io_.run_one();
    // Returns as soon as every session's handlers have run.
    io_.run_for(closingTime);
    // A client that never answered its close frame is cut off; the handlers need not run.
    state_.connections.CloseAll();
}

// Only one receive is pending at a time, because buffer_ and sender_ hold a single datagram.
// OnDatagram must be done with both before the next Receive lets them be overwritten.
void Bridge::Receive() {
    datagrams_.async_receive_from(asio::buffer(buffer_), sender_,
                                  [this](error_code ec, size_t length) {
                                      if (stopping_ || ec == asio::error::operation_aborted)
                                          return;
                                      if (!ec) OnDatagram(length);
                                      // Windows reports an ICMP "port unreachable" for an
                                      // earlier send as a failed receive: read on.
                                      Receive();
                                  });
}

// The order matters: a datagram from a sender not accepted adds only to the foreign count, and a
// malformed one is counted by its kind but neither forwarded nor published.
void Bridge::OnDatagram(size_t length) {
    if (!AcceptedSender()) return;
    // Taken before the other work, so the time spent on forwarding and copying isn't added to it.
    const double arrival = UnixSeconds();
    DatagramKind kind = ClassifyDatagram(buffer_.data(), length);
    CountDatagram(state_.stats, kind);
    if (!WellFormed(kind)) return;
    Forward(length);
    // Saves the copy when nobody would take it.
    if (state_.live.Count() == 0 && !uplink_) return;
    // The next receive reuses buffer_, so the bytes need a copy of their own. It is const and
    // shared, so live clients and the uplink can use the same one.
    auto datagram = std::make_shared<const Datagram>(buffer_.data(), buffer_.data() + length);
    state_.live.Publish(datagram);
    if (uplink_) uplink_->Offer(datagram, arrival);
}

bool Bridge::AcceptedSender() {
    // An empty list accepts every sender.
    if (acceptFrom_.empty()) return true;
    asio::ip::address_v4 sender = sender_.address().to_v4();
    if (std::find(acceptFrom_.begin(), acceptFrom_.end(), sender) != acceptFrom_.end())
        return true;
    ++state_.stats.foreign;
    notices_.Print("ignored datagrams from " + sender.to_string() + " (--accept-from " +
                   sender.to_string() + " takes them)");
    return false;
}

// Each target gets the datagram's bytes as they came, all of them through the one forwarding
// socket the bridge shares among its targets, apart from the one it receives on.
void Bridge::Forward(size_t length) {
    for (const asio::ip::udp::endpoint& target : forwards_) {
        // A fresh error for each target: one that fails doesn't keep the others from getting the
        // datagram. With two targets and one failure, both counters go up by one.
        error_code ec;
        forwarding_.send_to(asio::buffer(buffer_.data(), length), target, 0, ec);
        if (ec)
            ++state_.stats.forwardFailed;
        else
            ++state_.stats.forwardSent;
    }
}

void Bridge::Accept() {
    acceptor_.async_accept([this](error_code ec, asio::ip::tcp::socket socket) {
        if (stopping_ || ec == asio::error::operation_aborted) return;
        if (!ec) {
            error_code ignored;
            auto remote = socket.remote_endpoint(ignored);
            // A client that has already gone has no remote endpoint, and is then admitted or
            // refused under address 0.
            uint32_t address = remote.address().is_v4() ? remote.address().to_v4().to_uint() : 0;
            if (!state_.connections.Admit(address, clock_.Seconds())) {
                Refuse(socket);
            } else {
                // A datagram goes out the moment it arrives, not when the last one is acked.
                socket.set_option(asio::ip::tcp::no_delay(true), ignored);
                // No reference is kept here, so the session has to keep itself alive through its
                // own handlers.
                std::make_shared<HttpSession>(std::move(socket), state_)->Start();
            }
        }
        // Reached after a failed accept as well, so one bad connection doesn't end the service.
        Accept();
    });
}

// Over the limit a connection gets a fixed 503 in one non-blocking write, and is closed.
void Bridge::Refuse(asio::ip::tcp::socket& socket) {
    ++state_.stats.refused;
    // Built on the first refusal and reused, so refusing many connections costs little.
    static const std::string answer = [] {
        Reply reply = ErrorReply(http::status::service_unavailable);
        http::response<http::string_body> response;
        SetReplyHeaders(response.base(), reply);
        response.body() = std::string(reply.body);
        response.keep_alive(false);
        // Sets the content length from the body, so it has to follow the line that fills it.
        response.prepare_payload();
        std::ostringstream text;
        text << response;
        return text.str();
    }();
    error_code ignored;
    // Handlers run one at a time, so a blocking write to a slow client would hold up every other
    // one.
    socket.non_blocking(true, ignored);
    socket.write_some(asio::buffer(answer), ignored);
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    CancelAndClose(socket);
}

// Ctrl+C and Ctrl+Break reach a console program through its console control handler, which
// the C runtime's signal() installs under Wine as on Windows: the signal set sees both.
void Bridge::WatchForInterrupt() {
    error_code ignored;
    interrupts_.add(SIGINT, ignored);
#ifdef SIGBREAK
    interrupts_.add(SIGBREAK, ignored);
#endif
    interrupts_.async_wait([this](error_code ec, int) {
        // Stop cancels the signal set itself, which ends this wait with an error and so doesn't
        // call Stop again.
        if (!ec && !stopping_) Stop();
    });
}

void Bridge::TickLater() {
    // The interval starts when the previous check has finished, so checks never pile up.
    tickTimer_.expires_after(tickInterval);
    tickTimer_.async_wait([this](error_code ec) {
        if (ec || stopping_) return;
        state_.connections.TickAll(clock_.Seconds());
        TickLater();
    });
}

void Bridge::PrintStatsLater() {
    // Zero or less turns the line off, as the timer is never started; 2.5 prints every 2500 ms.
    if (options_.statsSeconds <= 0) return;
    statsTimer_.expires_after(
        std::chrono::milliseconds(static_cast<long long>(options_.statsSeconds * 1000)));
    statsTimer_.async_wait([this](error_code ec) {
        if (ec || stopping_) return;
        std::printf("stats: %s\n", StatsLine().c_str());
        // Without it the line could sit in the buffer when the output goes to a pipe or file.
        std::fflush(stdout);
        PrintStatsLater();
    });
}

void Bridge::Stop() {
    // Set first, so that handlers run from here on don't start another wait. Closing and
    // cancelling end the pending waits with an error. io_ itself isn't stopped, because Run still
    // needs it to send what ShutdownAll sets going.
    stopping_ = true;
    if (replay_) replay_->Stop();
    if (uplink_) uplink_->Stop();
    if (downlink_) downlink_->Stop();
    error_code ignored;
    acceptor_.close(ignored);
    datagrams_.close(ignored);
    forwarding_.close(ignored);
    interrupts_.cancel(ignored);
    tickTimer_.cancel();
    statsTimer_.cancel();
    state_.connections.ShutdownAll();
}
