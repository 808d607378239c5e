#pragma once
#include <winsock2.h>

// One receiving device.
struct DestinationSlot {
    SOCKET socket;         // INVALID_SOCKET after a failed creation
    sockaddr_in address;   // family, port and IPv4 address in network byte order
};
static_assert(sizeof(sockaddr_in) == 16, "IPv4 socket address is 16 bytes");
