// Fuzz target: the reader of the listener's recordings (tools/datagram/recording.cpp) over
// arbitrary file bytes, as --replay reads a file that someone else recorded. Besides the
// sanitizers, every read is compared with a model of the layout that recording.h documents:
// the magic "CORVREC1", then entries of a 20-byte header (uint64 arrival in microseconds, the
// sender's four address bytes, uint16 port, uint16 zero, uint32 length, little-endian) and the
// datagram; a last entry cut short is dropped.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "datagram/recording.h"

namespace {

uint64_t Little(const uint8_t* at, size_t bytes) {
    uint64_t value = 0;
    for (size_t i = bytes; i-- > 0;) value = value << 8 | at[i];
    return value;
}

void Fail(const char* what, size_t entry) {
    std::fprintf(stderr, "recording mismatch: %s, entry %zu\n", what, entry);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> file(data, data + size);
    std::vector<RecordedDatagram> got;
    std::string error;
    const bool read = ParseRecording(file, "fuzz.corvrec", got, error);
    const bool isRecording = size >= 8 && std::memcmp(data, "CORVREC1", 8) == 0;
    if (read != isRecording) Fail(read ? "read a file without the magic" : "refused the magic", 0);
    if (!read) {
        if (error != "fuzz.corvrec is not a Corvantis recording" || !got.empty())
            Fail("a refusal without its message, or with datagrams", 0);
        return 0;
    }
    size_t offset = 8, entry = 0;
    while (size - offset >= 20) {
        const uint8_t* at = data + offset;
        const uint64_t length = Little(at + 16, 4);
        if (size - offset - 20 < length) break;
        if (entry >= got.size()) Fail("an entry missing", entry);
        const RecordedDatagram& d = got[entry];
        if (d.arrival != static_cast<double>(Little(at, 8)) / 1e6) Fail("arrival", entry);
        if (d.sender.sin_family != AF_INET || std::memcmp(&d.sender.sin_addr.s_addr, at + 8, 4) ||
            ntohs(d.sender.sin_port) != Little(at + 12, 2))
            Fail("sender", entry);
        const sockaddr_in zero{};
        if (std::memcmp(&d.receiver, &zero, sizeof zero) != 0) Fail("receiver not zero", entry);
        if (d.bytes != std::vector<uint8_t>(at + 20, at + 20 + length)) Fail("bytes", entry);
        offset += 20 + length;
        ++entry;
    }
    if (entry != got.size()) Fail("an entry too many", entry);
    return 0;
}
