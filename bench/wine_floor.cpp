#include "wine_floor.h"

#include <algorithm>
#include <vector>

#include "cycle_clock.h"
#include "transport/platform.h"

namespace {
double OwnCpuSeconds() {
    FILETIME created, ended, kernel, user;
    GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user);
    auto ticks = [](const FILETIME& t) {
        return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) * 1e-7;
}

double Median(std::vector<double> values) {
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// A non-blocking datagram socket, as the plug-in opens one for each device, and the device's
// address on `port`.
SOCKET OpenSender(const char* address, unsigned port, sockaddr_in& to) {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, 0);
    u_long nonBlocking = 1;
    ioctlsocket(s, FIONBIO, &nonBlocking);
    to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<u_short>(port));
    to.sin_addr.s_addr = inet_addr(address);
    return s;
}

}  // namespace

SendFloor MeasureSendFloor(unsigned port, int count, double cyclesPerSecond) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    sockaddr_in to;
    SOCKET s = OpenSender("127.0.0.1", port, to);
    static char datagram[1172];
    std::vector<double> wall;
    const double start = OwnCpuSeconds();
    for (int i = 0; i < count; i++) {
        const uint64_t before = ReadCycles();
        sendto(s, datagram, sizeof datagram, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        wall.push_back(static_cast<double>(ReadCycles() - before) / cyclesPerSecond * 1e6);
    }
    const double cpu = OwnCpuSeconds() - start;
    closesocket(s);
    WSACleanup();
    return {cpu / count * 1e6, Median(wall)};
}

PauseFloor MeasurePauseFloor(bool timedWait, int count, double cyclesPerSecond) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<double> wall;
    for (int i = 0; i < count; i++) {
        const uint64_t before = ReadCycles();
        if (timedWait)
            WaitForSingleObject(event, 25);
        else
            Sleep(25);
        wall.push_back(static_cast<double>(ReadCycles() - before) / cyclesPerSecond * 1e3);
    }
    CloseHandle(event);
    return {Median(wall)};
}

void RunPassFloor(unsigned port, int passes) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    const char* addresses[3] = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
    SOCKET sockets[3];
    sockaddr_in to[3];
    for (int i = 0; i < 3; i++) sockets[i] = OpenSender(addresses[i], port, to[i]);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    static char datagram[1172];
    for (int pass = 0; pass < passes; pass++) {
        WaitForSingleObject(event, 25);
        for (int i = 0; i < 3; i++)
            sendto(sockets[i], datagram, sizeof datagram, 0,
                   reinterpret_cast<const sockaddr*>(&to[i]), sizeof to[i]);
    }
    CloseHandle(event);
    for (SOCKET s : sockets) closesocket(s);
    WSACleanup();
}
