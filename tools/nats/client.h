#pragma once
// NatsClient: a NATS client on the caller's Boost.Asio io_context, on the caller's one thread.
// It never blocks that thread and never throws out of its handlers; nothing in it knows what
// is published.
//
// Using it (every call on the io_context's thread, after construction):
//
//     NatsClientOptions options;
//     ParseNatsServerUrls("nats://127.0.0.1:4222", options.servers, error);   // settings.h
//     ReadNatsCredentials(path, options.credentials, error);                  // settings.h
//     NatsClient client(io, options, [](const std::string& line) { puts(line.c_str()); });
//     client.Subscribe("corvantis.>", [](const NatsMessage& m) { ... m.payload ... });
//     client.Start();
//     ...
//     if (!client.Publish("corvantis.telemetry", {{"Corvantis-Kind", "telemetry"}}, bytes))
//         ...;  // not taken (not connected, too big, buffer full): counted in Counters()
//     ...
//     client.Stop();  // then io.run() returns once the client's handlers have run
//
// The connection: TCP to a server of the list; the server's INFO; TLS (tls_session.h) when
// the URL is tls:// or the INFO says tls_required; CONNECT then PING; connected on the PONG.
// Every subscription is sent again on every connection. A PING goes to the server every
// pingInterval seconds; when maxPingsOut of them are unanswered the connection is lost.
//
// Any failure (refused, closed, a broken stream, -ERR, no PONG, a TLS error, a connect or
// handshake over connectTimeout) drops the connection and the client tries again after a
// delay: reconnectMin seconds doubling to reconnectMax, each with up to a quarter more at
// random, back to reconnectMin after a connection that reached "connected". Each try takes
// the next server of the list, which grows by the servers an INFO's connect_urls name (a
// lame duck's INFO moves the client to another server at once). A server's -ERR
// 'Authorization Violation' (or any error of authorisation) makes the next delay the longest.
//
// The console lines (one call of `onLine` per change of state, never one per retry while
// nothing changes, no trailing newline, never a secret), for example:
//     nats: connecting to nats://127.0.0.1:4222
//     nats: connected to nats://127.0.0.1:4222 (server NDKXY..., max payload 1048576 bytes)
//     nats: lost nats://127.0.0.1:4222: the server closed the connection
//     nats: reconnecting in 0.5 s
//     nats: nats://127.0.0.1:4222 is entering lame duck mode; moving to another server
//     nats: nats://127.0.0.1:4222 refused: not authorised (Authorization Violation)
//     nats: a payload of 2000 bytes is over the server's max_payload of 1024: not sent
// "lost" and "refused" lines come once for a run of failures of the same reason; the line
// after them that says "connected" ends the run.
//
// Publishing: only while connected; the message is appended to one outgoing buffer written
// as fast as the socket takes it. A message that would take BufferedBytes() past
// maxBufferedBytes is refused (so a slow broker never grows memory): the caller keeps its
// own queue and its own dropping, asks CanPublish() first if it wants, and hears of room
// again through OnWritten(). While not connected nothing is kept: what was buffered and
// unsent when a connection is lost is lost.
//
// "connected to" names TLS's protocol when the link has it: "(TLS 1.2, server ..., ...)".
#include <boost/asio/io_context.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "protocol.h"
#include "settings.h"

struct NatsClientOptions {
    std::vector<NatsServerUrl> servers;  // at least one
    NatsCredentials credentials;         // none when Empty()
    // A PEM file of the certificate authorities that TLS trusts; empty: Windows' own store.
    std::string caFile;
    std::string name = "corvantis";  // CONNECT's name
    double pingInterval = 20;        // s between PINGs while connected
    int maxPingsOut = 2;             // PINGs unanswered before the connection counts as lost
    double connectTimeout = 5;       // s from the TCP connect to the PONG that says connected
    double reconnectMin = 0.25;      // s, the first retry's delay
    double reconnectMax = 10;        // s, the longest (and an authorisation error's)
    // False: a server's authorisation refusal ends the tries, with a line that says so, since
    // a user removed from the broker or a wrong password stays refused however often it tries.
    bool retryRefused = true;
    size_t maxBufferedBytes = 4 * 1024 * 1024;  // the outgoing buffer's cap
};

struct NatsCounters {
    uint64_t connects = 0;    // connections that reached "connected"
    uint64_t reconnects = 0;  // of them, those after the first
    uint64_t attempts = 0;    // connections tried
    uint64_t published = 0;   // messages taken by Publish
    uint64_t bytesOut = 0;    // bytes written to the server (the protocol's too)
    uint64_t bytesIn = 0;     // bytes read from the server
    uint64_t received = 0;    // messages handed to a subscription's handler
    uint64_t refusedNotConnected = 0;  // Publish while not connected
    uint64_t refusedTooBig = 0;        // over the server's max_payload
    uint64_t refusedBufferFull = 0;    // over maxBufferedBytes
    uint64_t refusedInvalid = 0;       // a bad subject or header, or the server takes none
    uint64_t serverErrors = 0;         // -ERR from a server
    uint64_t protocolErrors = 0;       // broken streams from a server
    uint64_t lameDucks = 0;            // lame duck notices
};

using NatsLineHandler = std::function<void(const std::string& line)>;
using NatsMessageHandler = std::function<void(const NatsMessage& message)>;

class NatsClient {
public:
    NatsClient(boost::asio::io_context& io, NatsClientOptions options, NatsLineHandler onLine);
    ~NatsClient();  // as Stop()
    NatsClient(const NatsClient&) = delete;
    NatsClient& operator=(const NatsClient&) = delete;

    // Starts connecting (to the first server, at once). Once only.
    void Start();
    // Closes the connection, cancels every timer and operation; no handler of the caller is
    // called after it. The io_context's run() then returns (when nothing else of the caller's
    // is pending). Idempotent.
    void Stop();

    // PUB, or HPUB when `headers` is not empty. False, and counted, when not taken (see the
    // head comment); a payload over max_payload also says so in a line, once per size. A
    // `reply` subject makes it a request: the answer comes to whoever subscribed to it.
    bool Publish(std::string_view subject, const NatsHeaders& headers, std::string_view payload,
                 std::string_view reply = std::string_view());
    // Whether Publish would take a message of this payload and header size now (a subject of
    // up to 200 bytes; one message always fits into an empty buffer).
    bool CanPublish(size_t payloadBytes, size_t headerBytes = 0) const;
    // Called (as a handler of its own, never inside Publish) whenever a write to the server has
    // ended, so that BufferedBytes() went down, and when a connection is made: a caller with a
    // queue of its own publishes from it. Only while connected. Any time; one handler.
    void OnWritten(std::function<void()> handler);

    // A subscription (wildcards allowed), kept until Unsubscribe and sent on every connection.
    // Returns its sid, or 0 when the subject is not one (see NatsValidSubject). Any time.
    uint64_t Subscribe(const std::string& subject, NatsMessageHandler handler);
    void Unsubscribe(uint64_t sid);

    bool Connected() const;
    // The server connected to (or being tried), as "nats://host:port".
    std::string ServerText() const;
    // The connected server's INFO (the last one), default values when none yet.
    const NatsServerInfo& ServerInfo() const;
    size_t BufferedBytes() const;  // written to the outgoing buffer and not yet to the socket
    size_t MaxBufferedBytes() const;
    const NatsCounters& Counters() const;
    // "connected to nats://127.0.0.1:4222, 3 reconnects, 120 published, 140600 bytes out,
    // 0 refused" style, for the caller's stats line.
    std::string StatsText() const;

    class Impl;

private:
    std::shared_ptr<Impl> impl_;
};
