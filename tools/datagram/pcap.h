#pragma once
// Captures in the classic pcap format that Wireshark, tcpdump and replay tools open. The
// listener writes each datagram it receives as the frame that carried it: Ethernet (zero
// addresses), IPv4 and UDP from the sender to the listening address and port, stamped with its
// arrival time. A replay reads such a file back, its own or one from tcpdump or Wireshark.
//
// File layout: a 24-byte header (magic a1b2c3d4, version 2.4, snapshot length 262144,
// link type 1, Ethernet), then for each frame its 16-byte header (seconds and microseconds since
// 1970 UTC, captured and original length) and the frame: 14 bytes Ethernet, 20 bytes IPv4,
// 8 bytes UDP, the datagram. Written in the machine's byte order, little-endian; the magic
// tells a reader which order that is.
#include <winsock2.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "recording.h"

class PcapWriter {
public:
    ~PcapWriter();
    bool Open(const std::string& path, std::string& error);
    // `arrival` in microseconds since 1970 UTC. Written through at once, like a recording.
    void Write(uint64_t arrival, const sockaddr_in& sender, const sockaddr_in& receiver,
               const uint8_t* bytes, size_t length);

private:
    FILE* file_ = nullptr;
    uint16_t identification_ = 0;
};

// The UDP datagrams over IPv4 in an Ethernet capture, microsecond or nanosecond stamps in either
// byte order, with their arrival times in seconds since 1970. Frames that hold no whole UDP
// datagram over IPv4 (other protocols, fragments, frames cut by the snapshot length) are
// counted in `skipped`; a last frame cut short is dropped. False with `error` set when the file
// can't be read or isn't such a capture.
bool ReadPcap(const std::string& path, std::vector<RecordedDatagram>& datagrams, size_t& skipped,
              std::string& error);
// The same from the file's bytes, `name` standing for the file in `error` (the fuzz target's).
bool ParsePcap(const std::vector<uint8_t>& file, const std::string& name,
               std::vector<RecordedDatagram>& datagrams, size_t& skipped, std::string& error);

// True when the file starts with a pcap magic number, in either byte order.
bool IsPcapFile(const std::string& path);
