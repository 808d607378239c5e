#pragma once
// The listener's sockets: one datagram socket bound to the address and port it is told, read
// without blocking, and one unbound socket for replaying. Windows Sockets 2.
#include <winsock2.h>

#include <cstddef>
#include <cstdint>
#include <string>

bool StartSockets(std::string& error);
void StopSockets();

// A socket bound to `address` (dotted IPv4; 0.0.0.0 for every interface) and `port` (0 for any
// free one). On success `bound` holds the address and port actually bound.
SOCKET OpenReceiver(const std::string& address, uint16_t port, sockaddr_in& bound,
                    std::string& error);

// Waits up to `milliseconds` for a datagram to arrive.
bool WaitForDatagram(SOCKET socket, int milliseconds);

// One waiting datagram into `buffer`: its length (0 for an empty datagram), or -1 when none
// is waiting.
int ReceiveDatagram(SOCKET socket, uint8_t* buffer, size_t capacity, sockaddr_in& from);

SOCKET OpenSender(std::string& error);
bool SendDatagram(SOCKET socket, const sockaddr_in& to, const uint8_t* bytes, size_t length,
                  std::string& error);

// Parses a dotted IPv4 address and a port into a socket address.
bool MakeAddress(const std::string& address, uint16_t port, sockaddr_in& result);

// "127.0.0.1:47001".
std::string EndpointText(const sockaddr_in& endpoint);
