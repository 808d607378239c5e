#include "pcap.h"

#include <cstring>

namespace {

constexpr uint32_t microsecondMagic = 0xA1B2C3D4;
constexpr uint32_t nanosecondMagic = 0xA1B23C4D;
constexpr uint32_t ethernetLinkType = 1;
constexpr uint32_t snapshotLength = 262144;  // tcpdump's: more than any frame here
constexpr size_t fileHeaderSize = 24, frameHeaderSize = 16;
constexpr size_t ethernetSize = 14, ipv4Size = 20, udpSize = 8;
constexpr uint16_t ipv4EtherType = 0x0800;
constexpr uint8_t udpProtocol = 17;

template <typename T>
void PutNative(uint8_t*& at, T value) {
    std::memcpy(at, &value, sizeof value);
    at += sizeof value;
}

void PutBig16(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value);
}

uint16_t Big16(const uint8_t* at) { return static_cast<uint16_t>(at[0] << 8 | at[1]); }

uint32_t FileOrder32(const uint8_t* at, bool swapped) {
    uint32_t value;
    std::memcpy(&value, at, sizeof value);
    if (swapped)
        value = value >> 24 | (value >> 8 & 0xFF00) | (value << 8 & 0xFF0000) | value << 24;
    return value;
}

// The ones' complement sum of 16-bit big-endian words that IPv4 and UDP checksums are made of.
uint32_t AddWords(uint32_t sum, const uint8_t* bytes, size_t length) {
    for (size_t i = 0; i + 1 < length; i += 2) sum += Big16(bytes + i);
    if (length % 2) sum += static_cast<uint32_t>(bytes[length - 1]) << 8;
    return sum;
}

uint16_t FoldChecksum(uint32_t sum) {
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// The frame's headers, Ethernet to UDP, for a datagram of `length` bytes.
void FrameHeaders(uint8_t* frame, uint16_t identification, const sockaddr_in& sender,
                  const sockaddr_in& receiver, const uint8_t* bytes, size_t length) {
    std::memset(frame, 0, ethernetSize + ipv4Size + udpSize);
    PutBig16(frame + 12, ipv4EtherType);

    uint8_t* ip = frame + ethernetSize;
    ip[0] = 0x45;  // version 4, five 32-bit words of header
    PutBig16(ip + 2, static_cast<uint16_t>(ipv4Size + udpSize + length));
    PutBig16(ip + 4, identification);
    ip[8] = 128;  // time to live, as Windows sends
    ip[9] = udpProtocol;
    std::memcpy(ip + 12, &sender.sin_addr.s_addr, 4);  // both already in network order
    std::memcpy(ip + 16, &receiver.sin_addr.s_addr, 4);
    PutBig16(ip + 10, FoldChecksum(AddWords(0, ip, ipv4Size)));

    uint8_t* udp = ip + ipv4Size;
    std::memcpy(udp, &sender.sin_port, 2);
    std::memcpy(udp + 2, &receiver.sin_port, 2);
    const uint16_t udpLength = static_cast<uint16_t>(udpSize + length);
    PutBig16(udp + 4, udpLength);
    // Over the pseudo-header (both addresses, protocol, UDP length), the header and the data.
    uint32_t sum = AddWords(0, ip + 12, 8) + udpProtocol + udpLength;
    uint16_t checksum = FoldChecksum(AddWords(AddWords(sum, udp, udpSize), bytes, length));
    PutBig16(udp + 6, checksum == 0 ? 0xFFFF : checksum);  // 0 would mean "no checksum"
}

// The UDP datagram in one captured Ethernet frame, or false when it holds none whole (a frame
// cut by the snapshot length holds the datagram whole only if the cut fell in the padding).
bool UdpInFrame(const uint8_t* frame, size_t captured, RecordedDatagram& d) {
    if (captured < ethernetSize + ipv4Size + udpSize) return false;
    if (Big16(frame + 12) != ipv4EtherType) return false;
    const uint8_t* ip = frame + ethernetSize;
    const size_t headerLength = static_cast<size_t>(ip[0] & 0x0F) * 4;
    const size_t ipLength = Big16(ip + 2);
    const bool fragment = (Big16(ip + 6) & 0x3FFF) != 0;  // more fragments, or an offset
    if ((ip[0] >> 4) != 4 || headerLength < ipv4Size || ip[9] != udpProtocol || fragment ||
        ipLength < headerLength + udpSize || ethernetSize + ipLength > captured)
        return false;
    const uint8_t* udp = ip + headerLength;
    const size_t udpLength = Big16(udp + 4);
    if (udpLength < udpSize || udpLength > ipLength - headerLength) return false;
    d.sender = sockaddr_in{};
    d.sender.sin_family = AF_INET;
    std::memcpy(&d.sender.sin_addr.s_addr, ip + 12, 4);
    std::memcpy(&d.sender.sin_port, udp, 2);
    d.receiver = sockaddr_in{};
    d.receiver.sin_family = AF_INET;
    std::memcpy(&d.receiver.sin_addr.s_addr, ip + 16, 4);
    std::memcpy(&d.receiver.sin_port, udp + 2, 2);
    // The UDP length, not the frame's: short frames are padded to Ethernet's minimum.
    d.bytes.assign(udp + udpSize, udp + udpLength);
    return true;
}

}  // namespace

PcapWriter::~PcapWriter() {
    if (file_) std::fclose(file_);
}

bool PcapWriter::Open(const std::string& path, std::string& error) {
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        error = "cannot write " + path;
        return false;
    }
    uint8_t header[fileHeaderSize];
    uint8_t* at = header;
    PutNative<uint32_t>(at, microsecondMagic);
    PutNative<uint16_t>(at, 2);  // format version 2.4
    PutNative<uint16_t>(at, 4);
    PutNative<int32_t>(at, 0);   // stamps are UTC
    PutNative<uint32_t>(at, 0);  // accuracy of the stamps: unknown
    PutNative<uint32_t>(at, snapshotLength);
    PutNative<uint32_t>(at, ethernetLinkType);
    std::fwrite(header, 1, sizeof header, file_);
    std::fflush(file_);
    return true;
}

void PcapWriter::Write(uint64_t arrival, const sockaddr_in& sender, const sockaddr_in& receiver,
                       const uint8_t* bytes, size_t length) {
    // An IPv4 packet holds at most 65535 bytes, headers included; UDP over IPv4 delivers no
    // more, and the headers' 16-bit lengths could not say more.
    constexpr size_t headers = ethernetSize + ipv4Size + udpSize;
    constexpr size_t largestDatagram = 65535 - ipv4Size - udpSize;
    if (length > largestDatagram) length = largestDatagram;
    uint8_t header[frameHeaderSize + headers];
    uint8_t* at = header;
    PutNative<uint32_t>(at, static_cast<uint32_t>(arrival / 1000000));
    PutNative<uint32_t>(at, static_cast<uint32_t>(arrival % 1000000));
    PutNative<uint32_t>(at, static_cast<uint32_t>(headers + length));
    PutNative<uint32_t>(at, static_cast<uint32_t>(headers + length));
    FrameHeaders(at, identification_++, sender, receiver, bytes, length);
    std::fwrite(header, 1, sizeof header, file_);
    std::fwrite(bytes, 1, length, file_);
    std::fflush(file_);
}

bool ReadPcap(const std::string& path, std::vector<RecordedDatagram>& datagrams, size_t& skipped,
              std::string& error) {
    std::vector<uint8_t> all;
    return ReadWholeFile(path, all, error) && ParsePcap(all, path, datagrams, skipped, error);
}

bool ParsePcap(const std::vector<uint8_t>& all, const std::string& name,
               std::vector<RecordedDatagram>& datagrams, size_t& skipped, std::string& error) {
    skipped = 0;
    // Nothing is read before the whole file header is known to be there (an empty file has no
    // bytes to point at at all).
    if (all.size() < fileHeaderSize) {
        error = name + " is not a pcap capture: it has " + std::to_string(all.size()) +
                " bytes, fewer than a pcap file header's 24";
        return false;
    }
    uint32_t magic = FileOrder32(all.data(), false);
    const bool swapped = magic != microsecondMagic && magic != nanosecondMagic;
    if (swapped) magic = FileOrder32(all.data(), true);
    if (magic != microsecondMagic && magic != nanosecondMagic) {
        error = name + " is not a pcap capture";
        return false;
    }
    const double tick = magic == nanosecondMagic ? 1e-9 : 1e-6;
    const uint32_t linkType = FileOrder32(all.data() + 20, swapped) & 0xFFFF;
    if (linkType != ethernetLinkType) {
        error = name + " has link type " + std::to_string(linkType) +
                "; only Ethernet captures (link type 1) can be replayed";
        return false;
    }
    size_t offset = fileHeaderSize;
    while (all.size() - offset >= frameHeaderSize) {
        const uint8_t* at = all.data() + offset;
        const uint32_t seconds = FileOrder32(at, swapped), fraction = FileOrder32(at + 4, swapped);
        const uint32_t captured = FileOrder32(at + 8, swapped);
        if (all.size() - offset - frameHeaderSize < captured) break;
        RecordedDatagram d;
        if (UdpInFrame(at + frameHeaderSize, captured, d)) {
            d.arrival = seconds + fraction * tick;
            datagrams.push_back(std::move(d));
        } else {
            ++skipped;
        }
        offset += frameHeaderSize + captured;
    }
    return true;
}

bool IsPcapFile(const std::string& path) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    uint8_t start[4] = {};
    const bool read = std::fread(start, 1, sizeof start, file) == sizeof start;
    std::fclose(file);
    for (bool swapped : {false, true}) {
        const uint32_t magic = FileOrder32(start, swapped);
        if (read && (magic == microsecondMagic || magic == nanosecondMagic)) return true;
    }
    return false;
}
