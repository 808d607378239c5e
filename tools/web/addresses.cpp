/*
 * Asks Windows for the IPv4 adapters and returns their addresses as dotted text, in the order they
 * are listed. If the query fails the list is empty, so a caller can't tell failure from having no
 * network.
 */
#include "addresses.h"

#include <winsock2.h>
#include <iphlpapi.h>
#include <ws2tcpip.h>

#include <vector>

std::vector<std::string> NetworkAddresses() {
    std::vector<std::string> found;
    ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    ULONG size = 16384;
    std::vector<unsigned char> buffer;
    ULONG result;
    // The list can grow between the call that sizes it and the one that fills it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        buffer.resize(size);
        // `size` goes in as the buffer's size and, on overflow, comes back as the size needed,
        // which the next attempt allocates.
        result = GetAdaptersAddresses(AF_INET, flags, nullptr,
                                      reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
        if (result != ERROR_BUFFER_OVERFLOW) break;
    }
    if (result != NO_ERROR) return found;
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter;
         adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp || adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK)
            continue;
        for (auto* address = adapter->FirstUnicastAddress; address; address = address->Next) {
            const sockaddr* raw = address->Address.lpSockaddr;
            if (raw->sa_family != AF_INET) continue;
            const auto* in = reinterpret_cast<const sockaddr_in*>(raw);
            // The address is stored in network byte order, so its bytes in memory are already in
            // the order they are written.
            const auto* b = reinterpret_cast<const unsigned char*>(&in->sin_addr.s_addr);
            // Leaves out loopback addresses given to an adapter of another type.
            if (b[0] == 127) continue;
            found.push_back(std::to_string(b[0]) + "." + std::to_string(b[1]) + "." +
                            std::to_string(b[2]) + "." + std::to_string(b[3]));
        }
    }
    return found;
}
