#include "net.h"

namespace {

std::string Failure(const char* what) {
    return std::string(what) + " failed, socket error " + std::to_string(WSAGetLastError());
}

}  // namespace

bool StartSockets(std::string& error) {
    WSADATA data;
    int code = WSAStartup(MAKEWORD(2, 2), &data);
    if (code != 0) error = "WSAStartup failed, socket error " + std::to_string(code);
    return code == 0;
}

void StopSockets() { WSACleanup(); }

bool MakeAddress(const std::string& address, uint16_t port, sockaddr_in& result) {
    result = sockaddr_in{};
    result.sin_family = AF_INET;
    result.sin_port = htons(port);
    result.sin_addr.s_addr = inet_addr(address.c_str());
    // inet_addr answers INADDR_NONE for text it can't read, and for 255.255.255.255 itself,
    // which is no address to listen on or replay to either.
    return result.sin_addr.s_addr != INADDR_NONE;
}

SOCKET OpenReceiver(const std::string& address, uint16_t port, sockaddr_in& bound,
                    std::string& error) {
    sockaddr_in local;
    if (!MakeAddress(address, port, local)) {
        error = "not an IPv4 address: " + address;
        return INVALID_SOCKET;
    }
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        error = Failure("socket");
        return s;
    }
    // Room for a few seconds of datagrams, so that a slow terminal never costs one.
    int buffer = 1 << 20;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&buffer), sizeof buffer);
    u_long nonBlocking = 1;
    if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        error = Failure(("bind to " + EndpointText(local)).c_str());
    } else if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        error = Failure("ioctlsocket");
    } else {
        int length = sizeof bound;
        getsockname(s, reinterpret_cast<sockaddr*>(&bound), &length);
        return s;
    }
    closesocket(s);
    return INVALID_SOCKET;
}

bool WaitForDatagram(SOCKET socket, int milliseconds) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(socket, &readable);
    timeval wait = {milliseconds / 1000, (milliseconds % 1000) * 1000};
    return select(0, &readable, nullptr, nullptr, &wait) > 0;
}

int ReceiveDatagram(SOCKET socket, uint8_t* buffer, size_t capacity, sockaddr_in& from) {
    for (;;) {
        int fromLength = sizeof from;
        int n = recvfrom(socket, reinterpret_cast<char*>(buffer), static_cast<int>(capacity), 0,
                         reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n >= 0) return n;
        int code = WSAGetLastError();
        // A datagram longer than the buffer arrives cut to its size, flagged by this code.
        if (code == WSAEMSGSIZE) return static_cast<int>(capacity);
        // Windows reports an ICMP "port unreachable" for an earlier send as a failed receive;
        // it says nothing about the datagrams waiting, so read on.
        if (code == WSAECONNRESET) continue;
        return -1;
    }
}

SOCKET OpenSender(std::string& error) {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) error = Failure("socket");
    return s;
}

bool SendDatagram(SOCKET socket, const sockaddr_in& to, const uint8_t* bytes, size_t length,
                  std::string& error) {
    int n = sendto(socket, reinterpret_cast<const char*>(bytes), static_cast<int>(length), 0,
                   reinterpret_cast<const sockaddr*>(&to), sizeof to);
    if (n < 0) error = Failure("sendto");
    return n >= 0;
}

std::string EndpointText(const sockaddr_in& endpoint) {
    const uint8_t* a = reinterpret_cast<const uint8_t*>(&endpoint.sin_addr.s_addr);
    return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
           std::to_string(a[3]) + ":" + std::to_string(ntohs(endpoint.sin_port));
}
