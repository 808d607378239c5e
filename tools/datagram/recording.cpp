/*
 * Stores received datagrams in a recording and reads them back. The writer puts a fixed-size
 * header and the raw bytes for each datagram; the reader loads the whole file into memory and
 * walks it with a cursor that each Get moves on. Nothing in an entry marks its fields, so both
 * sides must name the same types in the same order.
 */
#include "recording.h"

#include <cmath>
#include <cstring>

namespace {

const char magic[8] = {'C', 'O', 'R', 'V', 'R', 'E', 'C', '1'};
// 8 + 4 + 2 + 2 + 4 bytes, the fields that Write puts and ParseRecording gets.
constexpr size_t entryHeader = 20;

// Moves the caller's cursor past the value; memcpy, because a field need not be aligned for T.
template <typename T>
void Put(uint8_t*& at, T value) {
    std::memcpy(at, &value, sizeof value);
    at += sizeof value;
}

template <typename T>
T Get(const uint8_t*& at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    at += sizeof value;
    return value;
}

}  // namespace

RecordingWriter::~RecordingWriter() {
    if (file_) std::fclose(file_);
}

bool RecordingWriter::Open(const std::string& path, std::string& error) {
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) {
        error = "cannot write " + path;
        return false;
    }
    std::fwrite(magic, 1, sizeof magic, file_);
    std::fflush(file_);
    return true;
}

// Open must have succeeded first, since file_ is null until then.
void RecordingWriter::Write(double arrival, const sockaddr_in& sender, const uint8_t* bytes,
                            size_t length) {
    uint8_t header[entryHeader];
    uint8_t* at = header;
    // Rounded to the nearest microsecond: 1.5 s is stored as 1500000.
    Put<uint64_t>(at, static_cast<uint64_t>(std::llround(arrival * 1e6)));
    std::memcpy(at, &sender.sin_addr.s_addr, 4);
    at += 4;
    Put<uint16_t>(at, ntohs(sender.sin_port));
    Put<uint16_t>(at, 0);
    Put<uint32_t>(at, static_cast<uint32_t>(length));
    std::fwrite(header, 1, sizeof header, file_);
    std::fwrite(bytes, 1, length, file_);
    std::fflush(file_);
}

bool ReadRecording(const std::string& path, std::vector<RecordedDatagram>& datagrams,
                   std::string& error) {
    std::vector<uint8_t> all;
    return ReadWholeFile(path, all, error) && ParseRecording(all, path, datagrams, error);
}

bool ParseRecording(const std::vector<uint8_t>& all, const std::string& name,
                    std::vector<RecordedDatagram>& datagrams, std::string& error) {
    if (all.size() < sizeof magic || std::memcmp(all.data(), magic, sizeof magic) != 0) {
        error = name + " is not a Corvantis recording";
        return false;
    }
    size_t offset = sizeof magic;
    // offset moves only after the length check below, so it never passes all.size() and the
    // unsigned subtraction can't wrap.
    while (all.size() - offset >= entryHeader) {
        const uint8_t* at = all.data() + offset;
        RecordedDatagram d;
        d.arrival = Get<uint64_t>(at) / 1e6;
        d.sender = sockaddr_in{};
        d.sender.sin_family = AF_INET;
        d.receiver = sockaddr_in{};
        std::memcpy(&d.sender.sin_addr.s_addr, at, 4);
        at += 4;
        d.sender.sin_port = htons(Get<uint16_t>(at));
        // Steps over the zero field, so that the next Get reads the length.
        Get<uint16_t>(at);
        uint32_t length = Get<uint32_t>(at);
        // An incomplete entry ends the loop; the entries before it are kept and the result is
        // still true.
        if (all.size() - offset - entryHeader < length) break;
        d.bytes.assign(at, at + length);
        datagrams.push_back(std::move(d));
        offset += entryHeader + length;
    }
    return true;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = "cannot read " + path;
        return false;
    }
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(file);
    return true;
}
