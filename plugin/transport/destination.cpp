// Opening one receiving device: shared by the plug-in and the link test tool, which differ
// only in their log and in the wording of the non-blocking failure.
#include "destination.h"

#include <cstdio>
#include <cstring>

#include "../preferences/preferences.h"
#include "platform.h"

namespace {
// Read the code before the log's file calls can change it.
void LogSocketFailure(const TransportLog& log, const char* pattern) {
    int code = platform.wsaGetLastError();
    char message[100];
    std::snprintf(message, sizeof message, pattern, code);
    LogError(*log.log, *log.logDirMade, message);
}
}  // namespace

bool OpenDestination(DestinationSlot& slot, const char* addressText, const char* portText,
                     const TransportLog& log, bool& socketLibraryHeld) {
    slot.socket = platform.socket(AF_INET, SOCK_DGRAM, 0);
    if (slot.socket == INVALID_SOCKET) {
        LogSocketFailure(log, "socket, socket error = %d\n");
        // Released at once, although an earlier destination may be open: the sockets of this
        // program are abandoned with the library and nothing sends on them again.
        if (socketLibraryHeld) {
            platform.wsaCleanup();
            socketLibraryHeld = false;
        }
        return false;
    }
    // Never bound: the system picks the local port at the first send.
    u_long nonBlocking = 1;
    if (platform.ioctlsocket(slot.socket, FIONBIO, &nonBlocking) != 0) {
        LogSocketFailure(log, log.ioctlFailure);
        return false;
    }
    // The text goes in exactly as read, a trailing line feed included: inet_addr stops at it.
    unsigned long address = platform.inetAddr(addressText);
    if (address == INADDR_NONE) {
        LogError(*log.log, *log.logDirMade, "inet_addr error\n");
        return false;
    }
    std::memset(&slot.address, 0, sizeof slot.address);
    slot.address.sin_family = AF_INET;
    // The one reading of the port text, the desk tools' too (no range test).
    slot.address.sin_port = htons(PortNumber(portText));
    slot.address.sin_addr.s_addr = address;
    return true;
}
