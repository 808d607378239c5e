// Fuzz target: the reader of pcap captures (tools/datagram/pcap.cpp) over arbitrary file bytes,
// as --replay reads a capture from tcpdump, Wireshark or a team mate. Besides the sanitizers,
// every read is compared with a model of what pcap.h promises: a 24-byte header whose magic
// (microsecond or nanosecond stamps, either byte order) and link type 1 (Ethernet) it checks,
// then frames of a 16-byte header and the captured bytes; each whole frame gives the UDP
// datagram over IPv4 in it, or is counted as skipped, and a last frame cut short is dropped.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "datagram/pcap.h"

namespace {

uint32_t Word(const uint8_t* at, bool big) {
    return big ? uint32_t(at[0]) << 24 | at[1] << 16 | at[2] << 8 | at[3]
               : uint32_t(at[3]) << 24 | at[2] << 16 | at[1] << 8 | at[0];
}

unsigned Big16(const uint8_t* at) { return at[0] << 8 | at[1]; }

void Fail(const char* what, size_t frame) {
    std::fprintf(stderr, "pcap mismatch: %s, frame %zu\n", what, frame);
    std::abort();
}

// The datagram in one whole frame: Ethernet with the IPv4 type, an unfragmented IPv4 packet of
// UDP whose lengths fit in the frame, and a UDP length that fits in the packet.
bool ModelFrame(const uint8_t* frame, size_t captured, RecordedDatagram& d) {
    if (captured < 14 + 20 + 8 || Big16(frame + 12) != 0x0800) return false;
    const uint8_t* ip = frame + 14;
    const size_t header = (ip[0] & 15) * 4u, total = Big16(ip + 2);
    if (ip[0] >> 4 != 4 || header < 20 || ip[9] != 17 || (Big16(ip + 6) & 0x3FFF) != 0 ||
        total < header + 8 || 14 + total > captured)
        return false;
    const uint8_t* udp = ip + header;
    const size_t length = Big16(udp + 4);
    if (length < 8 || header + length > total) return false;
    d = RecordedDatagram{};
    d.sender.sin_family = d.receiver.sin_family = AF_INET;
    std::memcpy(&d.sender.sin_addr.s_addr, ip + 12, 4);
    std::memcpy(&d.receiver.sin_addr.s_addr, ip + 16, 4);
    std::memcpy(&d.sender.sin_port, udp, 2);
    std::memcpy(&d.receiver.sin_port, udp + 2, 2);
    d.bytes.assign(udp + 8, udp + length);
    return true;
}

bool SameAddress(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_family == b.sin_family && a.sin_port == b.sin_port &&
           a.sin_addr.s_addr == b.sin_addr.s_addr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> file(data, data + size);
    std::vector<RecordedDatagram> got;
    size_t skipped = 0;
    std::string error;
    const bool read = ParsePcap(file, "fuzz.pcap", got, skipped, error);

    bool big = false, nanoseconds = false, capture = false;
    if (size >= 24) {
        for (bool order : {false, true}) {
            const uint32_t magic = Word(data, order);
            if (!capture && (magic == 0xA1B2C3D4 || magic == 0xA1B23C4D)) {
                capture = true;
                big = order;
                nanoseconds = magic == 0xA1B23C4D;
            }
        }
        capture = capture && (Word(data + 20, big) & 0xFFFF) == 1;
    }
    if (read != capture) Fail(read ? "read what is no Ethernet capture" : "refused a capture", 0);
    if (!read) {
        if (error.empty() || !got.empty()) Fail("a refusal without a reason, or with datagrams", 0);
        return 0;
    }
    size_t offset = 24, frame = 0, datagrams = 0;
    while (size - offset >= 16) {
        const uint8_t* at = data + offset;
        const uint32_t captured = Word(at + 8, big);
        if (size - offset - 16 < captured) break;
        RecordedDatagram want;
        if (ModelFrame(at + 16, captured, want)) {
            if (datagrams >= got.size()) Fail("a datagram missing", frame);
            const RecordedDatagram& d = got[datagrams++];
            const double arrival = Word(at, big) + Word(at + 4, big) * (nanoseconds ? 1e-9 : 1e-6);
            if (d.arrival != arrival) Fail("arrival", frame);
            if (!SameAddress(d.sender, want.sender) || !SameAddress(d.receiver, want.receiver))
                Fail("addresses", frame);
            if (d.bytes != want.bytes) Fail("bytes", frame);
        }
        ++frame;
        offset += 16 + captured;
    }
    if (datagrams != got.size()) Fail("a datagram too many", frame);
    if (datagrams + skipped != frame) Fail("frames neither read nor counted as skipped", frame);
    return 0;
}
