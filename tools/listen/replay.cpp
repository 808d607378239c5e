/*
 * Loads a whole recording or capture into memory, then sends its datagrams over one unbound
 * socket, paced by a clock started just before the first. Each send time is counted from the start
 * of the replay, so a late datagram doesn't push back those after it. Failed sends are counted and
 * the replay goes on.
 */
#include "replay.h"

#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <vector>

#include "common/clock.h"
#include "datagram/pcap.h"
#include "datagram/recording.h"
#include "net.h"

int Replay(const ReplayOptions& o) {
    std::vector<RecordedDatagram> datagrams;
    std::string error;
    sockaddr_in to;
    if (!MakeAddress(o.address, static_cast<uint16_t>(o.port), to)) {
        std::fprintf(stderr, "corvantis_listen: not an IPv4 address: %s\n", o.address.c_str());
        return 1;
    }
    size_t skipped = 0;
    bool read = IsPcapFile(o.path) ? ReadPcap(o.path, datagrams, skipped, error)
                                   : ReadRecording(o.path, datagrams, error);
    if (!read) {
        std::fprintf(stderr, "corvantis_listen: %s\n", error.c_str());
        return 1;
    }
    SOCKET s = OpenSender(error);
    if (s == INVALID_SOCKET) {
        std::fprintf(stderr, "corvantis_listen: %s\n", error.c_str());
        return 1;
    }
    std::printf("replaying %zu datagrams from %s to %s\n", datagrams.size(), o.path.c_str(),
                EndpointText(to).c_str());
    if (skipped > 0)
        std::printf("skipped %zu frames that hold no whole UDP datagram over IPv4\n", skipped);
    std::fflush(stdout);

    // Makes Sleep accurate to about a millisecond, which the pacing below relies on; it must be
    // paired with timeEndPeriod of the same value.
    timeBeginPeriod(1);
    Clock clock;
    size_t sent = 0, failed = 0;
    double first = datagrams.empty() ? 0 : datagrams.front().arrival;
    for (const RecordedDatagram& d : datagrams) {
        // With a first arrival of 12.5 s, one recorded at 13.25 s is due 0.75 s into the replay.
        double due = d.arrival - first;
        // Compares the recorded time, not the time elapsed; a datagram due exactly at the limit is
        // still sent.
        if (o.seconds >= 0 && due > o.seconds) break;
        // Sleep most of the wait, then give up the processor in small steps, so that each
        // datagram leaves within a millisecond or so of its recorded time.
        for (double left = due - clock.Seconds(); left > 0; left = due - clock.Seconds())
            Sleep(left > 0.003 ? static_cast<DWORD>((left - 0.002) * 1000) : 0);
        if (SendDatagram(s, to, d.bytes.data(), d.bytes.size(), error)) {
            ++sent;
        } else {
            ++failed;
            if (!o.quiet) std::fprintf(stderr, "corvantis_listen: %s\n", error.c_str());
        }
    }
    double took = clock.Seconds();
    timeEndPeriod(1);
    closesocket(s);
    double span = datagrams.empty() ? 0 : datagrams.back().arrival - first;
    std::printf("replayed %zu datagrams in %.3f s (recorded over %.3f s), %zu failed\n", sent,
                took, span, failed);
    // One failed send is enough for exit code 1.
    return failed == 0 ? 0 : 1;
}
