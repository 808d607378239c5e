// Fuzz target: the scoring update over arbitrary host bytes and vehicle counts.
//
// Input layout:
//   bytes 0-3   the vehicle count, a signed 32-bit integer: a negative count is used as it
//               is (down to INT32_MIN), any other is taken modulo 301, so counts run from
//               far below zero to 300 and the vehicle array is always sized to match;
//   bytes 4-495 the host scoring record (zero where the input is shorter); its count field at
//               byte 88 is overwritten with the count above;
//   the rest    repeated over the whole vehicle array, entry after entry (zeros when empty),
//               so a short input fills hundreds of cars with player flags at varying places.
// Floats come straight from the input, so NaNs, infinities and huge values appear at once;
// fuzz/scoring.dict suggests the exact boundaries of the conversions.
//
// The host record and the vehicle array each lie in a heap block of exactly their size (no
// bytes at all for a count of zero or less), so AddressSanitizer reports any read beyond
// them. The record starts filled with a pattern, and after the update all 1172 bytes must
// equal a model of the update: conversions truncate toward zero, NaN and values that don't
// fit the intermediate integer give 0, and nothing outside the scoring bytes changes.
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "record/scoring_update.h"
#include "truncation_model.h"

namespace {

// The last field the update reads is the vehicle array's address at bytes 488-491.
constexpr size_t hostScoringBytes = 492;
constexpr size_t entryBytes = 428;
constexpr size_t recordBytes = sizeof(TelemetryRecord);
constexpr int32_t countLimit = 300;

template <typename T>
T Read(const uint8_t* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void Write(uint8_t* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

void Model(uint8_t* r, const uint8_t* host, const uint8_t* entries) {
    int32_t n = Read<int32_t>(host + 88);
    for (int32_t i = 0; i < n; i++) {
        const uint8_t* e = entries + entryBytes * static_cast<size_t>(i);
        if (e[148] != 0) {
            int8_t s = static_cast<int8_t>(e[98]);
            int8_t sector = s == 0 ? 2 : static_cast<int8_t>(s - 1);
            Write<int32_t>(r + 200, sector);
            std::memcpy(r + 536, e + 112, 32);
            Write<uint16_t>(r + 1160, static_cast<uint16_t>(i));
            std::memcpy(r + 4, host + 68, 4);
            r[60] = e[99];
        }
        if (i < 64) {
            r[584 + i] = e[151];
            Write<uint16_t>(r + 648 + 2 * i,
                            static_cast<uint16_t>(ModelTruncate32(Read<float>(e + 100))));
            Write<uint16_t>(r + 776 + 2 * i,
                            static_cast<uint16_t>(ModelTruncate32(Read<float>(e + 184) * 100.0)));
            Write<uint32_t>(r + 904 + 4 * i,
                            static_cast<uint32_t>(ModelTruncate64(Read<float>(e + 120) * 100.0)));
        }
    }
    r[136] = static_cast<uint8_t>(n);
    r[137] = host[64];
    r[138] = host[92];
    r[139] = host[99];
    std::memcpy(r + 140, host + 80, 4);
    std::memcpy(r + 52, host + 93, 4);
    std::memcpy(r + 56, host + 72, 4);
    std::memcpy(r + 64, host + 196, 36);
}

void FillPattern(uint8_t* record) {
    for (size_t i = 0; i < recordBytes; i++) record[i] = static_cast<uint8_t>(i * 13 + 0xa7);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    int32_t count = Read<int32_t>(data);
    if (count >= 0) count %= countLimit + 1;
    data += 4;
    size -= 4;

    uint8_t* host = static_cast<uint8_t*>(std::calloc(hostScoringBytes, 1));
    size_t hostTaken = size < hostScoringBytes ? size : hostScoringBytes;
    std::memcpy(host, data, hostTaken);
    Write<int32_t>(host + 88, count);
    data += hostTaken;
    size -= hostTaken;

    size_t entriesSize = count > 0 ? entryBytes * static_cast<size_t>(count) : 0;
    // With no entries the block has no bytes at all: any read of it is already a finding.
    uint8_t* entries = static_cast<uint8_t*>(std::malloc(entriesSize));
    if (size == 0) {
        std::memset(entries, 0, entriesSize);
    } else {
        // The input once, then the filled part doubled until the array is full.
        size_t filled = size < entriesSize ? size : entriesSize;
        std::memcpy(entries, data, filled);
        while (filled < entriesSize) {
            size_t more = filled < entriesSize - filled ? filled : entriesSize - filled;
            std::memcpy(entries + filled, entries, more);
            filled += more;
        }
    }

    TelemetryRecord* got = new TelemetryRecord;
    const uint8_t* gotBytes = reinterpret_cast<const uint8_t*>(got);
    uint8_t want[recordBytes];
    FillPattern(reinterpret_cast<uint8_t*>(got));
    FillPattern(want);
    CopyScoring(*got, host, entries);
    Model(want, host, entries);
    for (size_t i = 0; i < recordBytes; i++) {
        if (gotBytes[i] != want[i]) {
            std::fprintf(stderr, "record byte %zu: got %02x, want %02x (count %d)\n", i,
                         gotBytes[i], want[i], count);
            std::abort();
        }
    }
    delete got;
    std::free(entries);
    std::free(host);
    return 0;
}
