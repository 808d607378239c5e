// corvantis_nats_probe: the NATS client (tools/nats/client.h) alone, for
// tests/e2e/test_nats_client.py. A test program, never shipped.
//
//   corvantis_nats_probe --server URLS [--credentials FILE] [--ca FILE] [--subject S]
//                        [--count N] [--size BYTES] [--batches B] [--seconds T]
//                        [--reconnect-min S] [--reconnect-max S] [--ping-interval S]
//                        [--max-buffer BYTES] [--flood 1]
//
// Subscribes to the subject, and on every connection publishes a batch of N messages of SIZE
// bytes, each with a header "Corvantis-Seq: K" and a payload made from K, then checks that
// every one comes back byte for byte. Every line of the client is printed as it comes, with
// the probe's own lines:
//   batch 1: 50 sent, 0 refused, 50 back byte for byte
//   mismatch: message 7 ...
//   counters: attempts=3 connects=2 reconnects=1 ... refused_too_big=0 ...
// With --flood 1 it publishes instead as fast as the client takes messages (whenever
// OnWritten says there is room), until T seconds, and tells the most the client buffered:
//   flood: 9000 published, 120 refused for a full buffer, at most 65536 of 65536 bytes buffered
// It stops the client after B batches or T seconds and exits when the io_context's run
// returns: 0, or 1 after a mismatch or a bad option.
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "nats/client.h"

namespace {

std::string Payload(uint32_t seq, size_t size) {
    std::string payload(size, '\0');
    uint32_t x = seq * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        payload[i] = static_cast<char>(x >> 24);
    }
    for (size_t i = 0; i < 4 && i < size; ++i) payload[i] = static_cast<char>(seq >> (8 * i));
    return payload;
}

void Print(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::string servers, credentialsFile, caFile, subject = "corvantis.probe";
    size_t count = 10, size = 1172;
    int batches = 1;
    bool flood = false;
    double seconds = 10;
    NatsClientOptions options;
    options.reconnectMin = 0.1;
    options.reconnectMax = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string name = argv[i], value = argv[i + 1];
        if (name == "--server") servers = value;
        else if (name == "--credentials") credentialsFile = value;
        else if (name == "--ca") caFile = value;
        else if (name == "--subject") subject = value;
        else if (name == "--count") count = std::strtoul(value.c_str(), nullptr, 10);
        else if (name == "--size") size = std::strtoul(value.c_str(), nullptr, 10);
        else if (name == "--batches") batches = std::atoi(value.c_str());
        else if (name == "--seconds") seconds = std::atof(value.c_str());
        else if (name == "--reconnect-min") options.reconnectMin = std::atof(value.c_str());
        else if (name == "--reconnect-max") options.reconnectMax = std::atof(value.c_str());
        else if (name == "--ping-interval") options.pingInterval = std::atof(value.c_str());
        else if (name == "--max-buffer")
            options.maxBufferedBytes = std::strtoul(value.c_str(), nullptr, 10);
        else if (name == "--flood") flood = value == "1";
        else {
            Print("probe: unknown option " + name);
            return 1;
        }
    }
    std::string error;
    if (!ParseNatsServerUrls(servers, options.servers, error) ||
        !ReadNatsCredentials(credentialsFile, options.credentials, error)) {
        Print("probe: " + error);
        return 1;
    }
    options.caFile = caFile;

    boost::asio::io_context io;
    NatsClient client(io, options, Print);
    int batch = 0;
    size_t sent = 0, refused = 0, back = 0;
    bool mismatch = false;
    boost::asio::steady_timer deadline(io);
    boost::asio::steady_timer poll(io);

    auto finish = [&] {
        if (batch > 0) {
            Print("batch " + std::to_string(batch) + ": " + std::to_string(sent) + " sent, " +
                  std::to_string(refused) + " refused, " + std::to_string(back) +
                  " back byte for byte");
        }
    };
    // Everything of the probe's and the client's ends, so that run() returns: the test holds
    // that it does.
    bool stopping = false;
    auto stop = [&] {
        // A timer that has fired cannot be cancelled: its handler looks at `stopping`.
        stopping = true;
        deadline.cancel();
        poll.cancel();
        client.Stop();
    };

    client.Subscribe(subject, [&](const NatsMessage& message) {
        const std::string* seqText = message.Header("Corvantis-Seq");
        uint32_t seq = seqText ? static_cast<uint32_t>(std::strtoul(seqText->c_str(), nullptr, 10))
                               : 0;
        if (!seqText || message.payload != Payload(seq, size)) {
            Print("mismatch: message " + std::string(seqText ? *seqText : "without a seq") +
                  " of " + std::to_string(message.payload.size()) + " bytes");
            mismatch = true;
            return;
        }
        ++back;
        if (back == sent) {
            finish();
            if (batch >= batches) stop();
        }
    });

    size_t flooded = 0, most = 0;
    uint32_t floodSeq = 0;
    client.OnWritten([&] {
        if (!flood) return;
        // Until the buffer is full: one refusal each time, the rest waits for room.
        for (int i = 0; i < 1000; ++i) {
            ++floodSeq;
            bool taken = client.Publish(subject, {{"Corvantis-Seq", std::to_string(floodSeq)}},
                                        Payload(floodSeq, size));
            most = std::max(most, client.BufferedBytes());
            if (!taken) break;
            ++flooded;
        }
    });

    // A batch on every connection, once the client says so (its state is polled: the probe
    // plays a caller that publishes whenever it can).
    bool wasConnected = false;
    std::function<void()> watch = [&] {
        poll.expires_after(std::chrono::milliseconds(20));
        poll.async_wait([&](const boost::system::error_code& ec) {
            if (ec || stopping) return;
            bool connected = client.Connected();
            if (connected && !wasConnected && !flood) {
                if (batch > 0 && back < sent) finish();
                ++batch;
                sent = refused = back = 0;
                for (size_t i = 0; i < count; ++i) {
                    uint32_t seq = static_cast<uint32_t>(batch * 100000 + i);
                    if (client.Publish(subject, {{"Corvantis-Seq", std::to_string(seq)}},
                                       Payload(seq, size)))
                        ++sent;
                    else
                        ++refused;
                }
                if (sent == 0) {
                    finish();
                    if (batch >= batches) {
                        stop();
                        return;
                    }
                }
            }
            wasConnected = connected;
            watch();
        });
    };
    watch();

    deadline.expires_after(std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
    deadline.async_wait([&](const boost::system::error_code& ec) {
        if (ec || stopping) return;
        if (batch > 0 && back < sent) finish();
        Print("probe: " + std::to_string(seconds) + " s are up");
        if (flood) {
            Print("flood: " + std::to_string(flooded) + " published, " +
                  std::to_string(client.Counters().refusedBufferFull) +
                  " refused for a full buffer, at most " + std::to_string(most) + " of " +
                  std::to_string(client.MaxBufferedBytes()) + " bytes buffered");
        }
        stop();
    });
    client.Start();
    io.run();

    const NatsCounters& c = client.Counters();
    Print("counters: attempts=" + std::to_string(c.attempts) +
          " connects=" + std::to_string(c.connects) +
          " reconnects=" + std::to_string(c.reconnects) +
          " published=" + std::to_string(c.published) +
          " received=" + std::to_string(c.received) +
          " refused_not_connected=" + std::to_string(c.refusedNotConnected) +
          " refused_too_big=" + std::to_string(c.refusedTooBig) +
          " refused_buffer_full=" + std::to_string(c.refusedBufferFull) +
          " server_errors=" + std::to_string(c.serverErrors) +
          " protocol_errors=" + std::to_string(c.protocolErrors) +
          " lame_ducks=" + std::to_string(c.lameDucks) +
          " bytes_out=" + std::to_string(c.bytesOut) + " bytes_in=" + std::to_string(c.bytesIn));
    return mismatch ? 1 : 0;
}
