// tls_probe HOST PORT [--nats-ca FILE] [--name NAME] [--piece BYTES]: one NATS connection
// over TLS through TlsSession, in the order the client makes it: TCP, the server's plain INFO
// line, the handshake, then CONNECT, a subscription, a message to it of more than one TLS
// record, and PING. --name is the name the certificate must be for (the host by default);
// --piece hands the session what was read that many bytes at a time, as a slow link would.
// Each stage prints one line; the last is "ok: ..." (exit 0) or "error: ..." (exit 1). Every
// read waits at most 5 s, so a server that stops answering ends the probe.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "nats/tls_session.h"

namespace {
const int kTimeoutMs = 5000;

int Fail(const std::string& what) {
    std::printf("error: %s\n", what.c_str());
    std::fflush(stdout);
    return 1;
}

bool SendAll(SOCKET s, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size();) {
        int sent = send(s, bytes.data() + at, static_cast<int>(bytes.size() - at), 0);
        if (sent <= 0) return false;
        at += sent;
    }
    return true;
}

// Some bytes, or empty when the server closed or did not answer within the timeout.
std::string ReadSome(SOCKET s, std::string& why) {
    char buffer[16384];
    int got = recv(s, buffer, sizeof buffer, 0);
    if (got > 0) return std::string(buffer, got);
    why = got == 0 ? "the server closed the connection"
                   : "no answer (Winsock error " + std::to_string(WSAGetLastError()) + ")";
    return {};
}

// Feeds `bytes` to the session `piece` bytes at a time, as one step.
TlsStep Feed(TlsSession& tls, const std::string& bytes, size_t piece) {
    TlsStep all;
    for (size_t at = 0; at < bytes.size() && all.error.empty(); at += piece) {
        TlsStep step = tls.Receive(std::string_view(bytes).substr(at, piece));
        all.send += step.send;
        all.plaintext += step.plaintext;
        all.established = step.established;
        all.closed = step.closed;
        all.error = step.error;
    }
    return all;
}

std::string Payload(size_t size) {
    std::string payload(size, '\0');
    for (size_t i = 0; i < size; ++i) payload[i] = static_cast<char>('a' + i * 7 % 26);
    return payload;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Fail("usage: tls_probe HOST PORT [--nats-ca FILE] [--name NAME] [--piece BYTES]");
    std::string host = argv[1], port = argv[2], name = host;
    size_t piece = 1 << 20;
    TlsTrust trust;
    for (int i = 3; i < argc; i += 2) {
        std::string option = argv[i], value = i + 1 < argc ? argv[i + 1] : "";
        if (option == "--nats-ca" && !value.empty())
            trust.caFile = value;
        else if (option == "--name" && !value.empty())
            name = value;
        else if (option == "--piece" && std::atoi(value.c_str()) > 0)
            piece = std::atoi(value.c_str());
        else
            return Fail("unknown option or no value: " + option);
    }

    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    addrinfo hints = {}, *address = nullptr;
    hints.ai_socktype = SOCK_STREAM;
    if (getaddrinfo(host.c_str(), port.c_str(), &hints, &address) != 0)
        return Fail("cannot resolve " + host);
    SOCKET s = socket(address->ai_family, SOCK_STREAM, IPPROTO_TCP);
    DWORD timeout = kTimeoutMs;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
    if (connect(s, address->ai_addr, static_cast<int>(address->ai_addrlen)) != 0)
        return Fail("cannot connect to " + host + ":" + port);
    freeaddrinfo(address);

    std::string why, pending;
    while (pending.find("\r\n") == std::string::npos) {
        std::string bytes = ReadSome(s, why);
        if (bytes.empty()) return Fail("no INFO: " + why);
        pending += bytes;
    }
    std::string info = pending.substr(0, pending.find("\r\n"));
    pending.erase(0, info.size() + 2);
    std::printf("info: %s\n", info.substr(0, 40).c_str());

    std::string flight, error;
    auto tls = TlsSession::Start(name, trust, flight, error);
    if (!tls) return Fail(error);
    if (!SendAll(s, flight)) return Fail("cannot send the ClientHello");
    std::string plaintext;
    while (!tls->Established()) {
        std::string bytes = pending.empty() ? ReadSome(s, why) : pending;
        pending.clear();
        if (bytes.empty()) return Fail("handshake: " + why);
        TlsStep step = Feed(*tls, bytes, piece);
        SendAll(s, step.send);
        plaintext += step.plaintext;
        if (!step.error.empty()) return Fail(step.error);
    }
    std::printf("tls: %s established with %s\n", tls->Protocol().c_str(), name.c_str());

    const std::string payload = Payload(40000);
    std::string request = "CONNECT {\"verbose\":false,\"pedantic\":false,\"tls_required\":true,"
                          "\"name\":\"tls_probe\"}\r\nSUB probe.echo 1\r\nPUB probe.echo " +
                          std::to_string(payload.size()) + "\r\n" + payload + "\r\nPING\r\n";
    std::string records;
    if (!tls->Seal(request, records, error)) return Fail(error);
    if (!SendAll(s, records)) return Fail("cannot send CONNECT");
    const std::string echo = "MSG probe.echo 1 " + std::to_string(payload.size()) + "\r\n" +
                             payload + "\r\n";
    while (plaintext.find("PONG\r\n") == std::string::npos) {
        std::string bytes = ReadSome(s, why);
        if (bytes.empty()) return Fail("no PONG: " + why);
        TlsStep step = Feed(*tls, bytes, piece);
        plaintext += step.plaintext;
        if (!step.error.empty()) return Fail(step.error);
        if (step.closed) return Fail("the server ended the TLS session");
    }
    if (plaintext.find("-ERR") != std::string::npos)
        return Fail("the server answered " + plaintext.substr(plaintext.find("-ERR"), 60));
    if (plaintext.find(echo) == std::string::npos) return Fail("the message did not come back");
    std::string closeNotify = tls->Close();
    if (closeNotify.empty() || !SendAll(s, closeNotify)) return Fail("no close_notify to send");
    closesocket(s);
    WSACleanup();
    std::printf("ok: PONG, and %zu bytes came back intact; close_notify sent\n", payload.size());
    return 0;
}
