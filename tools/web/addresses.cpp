#include "addresses.h"

#include <winsock2.h>
#include <ws2tcpip.h>

std::vector<std::string> NetworkAddresses() {
    std::vector<std::string> found;
    char name[256];
    if (gethostname(name, sizeof name) != 0) return found;
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    addrinfo* list = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &list) != 0) return found;
    for (addrinfo* a = list; a; a = a->ai_next) {
        const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
        const unsigned char* b = reinterpret_cast<const unsigned char*>(&in->sin_addr.s_addr);
        if (b[0] == 127) continue;
        std::string text = std::to_string(b[0]) + "." + std::to_string(b[1]) + "." +
                           std::to_string(b[2]) + "." + std::to_string(b[3]);
        bool seen = false;
        for (const std::string& f : found) seen = seen || f == text;
        if (!seen) found.push_back(text);
    }
    freeaddrinfo(list);
    return found;
}
