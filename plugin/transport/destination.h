#pragma once
#include <winsock2.h>

#include "error_log.h"

// One receiving device.
struct DestinationSlot {
    SOCKET socket;         // INVALID_SOCKET after a failed creation
    sockaddr_in address;   // family, port and IPv4 address in network byte order
};
static_assert(sizeof(sockaddr_in) == 16, "IPv4 socket address is 16 bytes");

// Where the failures of one program's transport go, and the one message that differs between
// the plug-in ("ioctlsocket error: %d\n") and the link test tool ("ioctlsocket error = %d\n").
struct TransportLog {
    const ErrorLog* log;
    bool* logDirMade;
    const char* ioctlFailure;
};

// Creates a non-blocking datagram socket for one device and fills its address from the texts
// exactly as read. A socket that can't be created releases the socket library (clearing
// socketLibraryHeld); every failure is logged. True when the slot is ready to send.
bool OpenDestination(DestinationSlot& slot, const char* addressText, const char* portText,
                     const TransportLog& log, bool& socketLibraryHeld);
