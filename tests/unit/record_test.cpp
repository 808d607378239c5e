// The telemetry and scoring updates, called directly on a record. Expected bytes are built here
// from the layout tables (record offset, host offset, length) with explicit little-endian
// writes, never through the TelemetryRecord declaration, so a wrong field in the declaration or
// in an update shows up as a byte difference at a named offset.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "record/scoring_update.h"
#include "record/telemetry_update.h"
#include "telemetry_model.h"

namespace {

constexpr size_t recordSize = 1172;
constexpr size_t telemetrySize = 800;
constexpr size_t scoringSize = 512;
constexpr size_t entrySize = 428;
using Bytes = std::vector<uint8_t>;

// Distinct-looking bytes: each position gets its own value, so a field read from or written to
// the wrong offset carries other bytes than expected. `seed` keeps the host and record apart.
uint8_t Pattern(size_t position, uint32_t seed) {
    uint32_t x = static_cast<uint32_t>(position) * 0x9E3779B1u + seed;
    x ^= x >> 15;
    x *= 0x85EBCA77u;
    x ^= x >> 13;
    return static_cast<uint8_t>(x);
}

Bytes Filled(size_t size, uint32_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; i++) bytes[i] = Pattern(i, seed);
    return bytes;
}

// A record as an earlier session left it: no byte zero, so writing a zero field shows too.
Bytes UsedRecordBytes() {
    Bytes bytes = Filled(recordSize, 0x51u);
    for (uint8_t& b : bytes)
        if (b == 0) b = 0x5A;
    return bytes;
}

TelemetryRecord RecordFrom(const Bytes& bytes) {
    TelemetryRecord record;
    std::memcpy(&record, bytes.data(), recordSize);
    return record;
}

Bytes BytesOf(const TelemetryRecord& record) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&record);
    return Bytes(p, p + recordSize);
}

void PutLittleEndian(Bytes& bytes, size_t at, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; i++) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutFloat(Bytes& bytes, size_t at, float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    PutLittleEndian(bytes, at, bits, 4);
}

void Copy(Bytes& to, size_t at, const uint8_t* from, size_t length) {
    std::memcpy(to.data() + at, from, length);
}

// The first differing offset names the field; the whole record is compared either way.
void ExpectSameRecord(const Bytes& actual, const Bytes& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++)
        ASSERT_EQ(int(actual[i]), int(expected[i])) << "record offset " << i;
}

// ---- telemetry ----

Bytes ExpectedAfterTelemetry(Bytes record, const Bytes& host) {
    TelemetryModel::ApplyTelemetry(record.data(), host.data());
    return record;
}

TEST(TelemetryUpdate, WritesEveryTelemetryByteAndNoOther) {
    const Bytes host = Filled(telemetrySize, 0x7E1Eu);
    const Bytes before = UsedRecordBytes();
    TelemetryRecord record = RecordFrom(before);
    CopyTelemetry(record, host.data());
    ExpectSameRecord(BytesOf(record), ExpectedAfterTelemetry(before, host));
}

TEST(TelemetryUpdate, StartsTheRecordWithTheSourceTagAndCopiesAReverseGear) {
    Bytes host(telemetrySize, 0);
    PutLittleEndian(host, 236, 0xFFFFFFFFu, 4);  // gear -1
    TelemetryRecord record{};
    CopyTelemetry(record, host.data());
    const Bytes bytes = BytesOf(record);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{0x00, 0x00, 0x99, 0x43}));
    EXPECT_EQ(Bytes(bytes.begin() + 100, bytes.begin() + 104), (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
}

// ---- scoring ----

struct Span {
    size_t record, host, length;
};

// Vehicle entries as the host gives them: distinct bytes, no player flag, and the three
// converted floats set to values whose stored results are known exactly. `generation` makes a
// second set of cars differ from the first.
struct Cars {
    Bytes entries;
    int generation;
};

float LapDistance(size_t i, int g) { return 1000.75f + 3.0f * i + 500.0f * g; }
int64_t StoredLapDistance(size_t i, int g) { return 1000 + 3 * int64_t(i) + 500 * g; }
float TimeBehind(size_t i, int g) { return 0.25f * i + 2.0f * g; }
int64_t StoredTimeBehind(size_t i, int g) { return 25 * int64_t(i) + 200 * g; }
float BestLap(size_t i, int g) { return 80.5f + i + 10.0f * g; }
int64_t StoredBestLap(size_t i, int g) { return 8050 + 100 * int64_t(i) + 1000 * g; }
constexpr int8_t hostSectors[] = {1, 2, 0};
constexpr int32_t recordSectors[] = {0, 1, 2};

Cars MakeCars(size_t count, int generation) {
    Cars cars{Filled(entrySize * count, 0xCA25u + generation), generation};
    for (size_t i = 0; i < count; i++) {
        Bytes& e = cars.entries;
        size_t at = entrySize * i;
        e[at + 148] = 0;
        e[at + 98] = static_cast<uint8_t>(hostSectors[i % 3]);
        PutFloat(e, at + 100, LapDistance(i, generation));
        PutFloat(e, at + 184, TimeBehind(i, generation));
        PutFloat(e, at + 120, BestLap(i, generation));
    }
    return cars;
}

Bytes ScoringHost(int32_t count) {
    Bytes host = Filled(scoringSize, 0x5C0Au);
    PutLittleEndian(host, 88, static_cast<uint32_t>(count), 4);
    return host;
}

// Step by step as the record's layout puts it: session, flag and weather fields; the car
// arrays for the first `written` cars; the player fields from entry `player`, if any.
Bytes ExpectedAfterScoring(Bytes record, const Bytes& host, const Cars& cars, size_t written,
                           int player) {
    constexpr Span sessionSpans[] = {
        {52, 93, 4}, {56, 72, 4}, {64, 196, 36}, {137, 64, 1}, {138, 92, 1}, {139, 99, 1},
        {140, 80, 4},
    };
    for (const Span& s : sessionSpans) Copy(record, s.record, host.data() + s.host, s.length);
    record[136] = host[88];
    for (size_t i = 0; i < written; i++) {
        const uint8_t* e = cars.entries.data() + entrySize * i;
        record[584 + i] = e[151];
        PutLittleEndian(record, 648 + 2 * i, StoredLapDistance(i, cars.generation), 2);
        PutLittleEndian(record, 776 + 2 * i, StoredTimeBehind(i, cars.generation), 2);
        PutLittleEndian(record, 904 + 4 * i, StoredBestLap(i, cars.generation), 4);
    }
    if (player >= 0) {
        const uint8_t* e = cars.entries.data() + entrySize * player;
        Copy(record, 4, host.data() + 68, 4);
        record[60] = e[99];
        PutLittleEndian(record, 200, recordSectors[player % 3], 4);
        Copy(record, 536, e + 112, 32);
        PutLittleEndian(record, 1160, player, 2);
    }
    return record;
}

struct CountCase {
    const char* name;
    int32_t count;
    std::vector<int> playerFlags;  // entries that carry the player flag
    size_t written;                // car array elements written
    int player;                    // the entry whose player fields stand, -1 for none
};

const CountCase countCases[] = {
    {"three cars, the second the player", 3, {1}, 3, 1},
    {"no cars: only the session fields", 0, {0}, 0, -1},
    {"a negative count: only the session fields", -5, {0}, 0, -1},
    {"no player entry: player fields unchanged", 5, {}, 5, -1},
    {"two player entries: the later stands", 6, {2, 5}, 6, 5},
    {"64 cars, the last the player", 64, {63}, 64, 63},
    {"70 cars, player at 66: no array past 64 cars", 70, {66}, 64, 66},
};

TEST(ScoringUpdate, WritesExactlyTheScoringBytesForEachCount) {
    for (const CountCase& c : countCases) {
        SCOPED_TRACE(c.name);
        Cars cars = MakeCars(c.count > 8 ? size_t(c.count) : 8, 0);
        for (int p : c.playerFlags) cars.entries[entrySize * p + 148] = 1;
        const Bytes host = ScoringHost(c.count);
        const Bytes before = UsedRecordBytes();
        TelemetryRecord record = RecordFrom(before);
        CopyScoring(record, host.data(), cars.entries.data());
        ExpectSameRecord(BytesOf(record),
                         ExpectedAfterScoring(before, host, cars, c.written, c.player));
    }
}

TEST(ScoringUpdate, CarsBeyondANewLowerCountKeepTheirEarlierValues) {
    const Bytes before = UsedRecordBytes();
    TelemetryRecord record = RecordFrom(before);
    const Cars twenty = MakeCars(20, 0);
    const Cars twelve = MakeCars(12, 1);
    CopyScoring(record, ScoringHost(20).data(), twenty.entries.data());
    CopyScoring(record, ScoringHost(12).data(), twelve.entries.data());

    Bytes expected = ExpectedAfterScoring(before, ScoringHost(20), twenty, 20, -1);
    expected = ExpectedAfterScoring(expected, ScoringHost(12), twelve, 12, -1);
    ExpectSameRecord(BytesOf(record), expected);
    EXPECT_EQ(BytesOf(record)[136], 12);
}

struct ConversionCase {
    const char* name;
    size_t entryOffset, recordOffset, width;
    float seconds;    // or metres: the host value
    int64_t stored;   // the intermediate integer; its low `width` bytes are stored
};

constexpr size_t lapDistance = 100, timeBehind = 184, bestLap = 120;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

const ConversionCase conversionCases[] = {
    {"time behind 1.2345", timeBehind, 776, 2, 1.2345f, 123},
    {"time behind 0.29 truncates", timeBehind, 776, 2, 0.29f, 28},
    {"time behind -0.7 toward zero (BB FF)", timeBehind, 776, 2, -0.7f, -69},
    {"time behind 400.0 (40 9C)", timeBehind, 776, 2, 400.0f, 40000},
    {"time behind 1000.0 keeps 16 bits (A0 86)", timeBehind, 776, 2, 1000.0f, 100000},
    {"time behind at the top of int32", timeBehind, 776, 2, 21474836.0f, 2147483600},
    {"time behind just past int32", timeBehind, 776, 2, 21474838.0f, 0},
    {"time behind at the bottom of int32", timeBehind, 776, 2, -21474836.0f, -2147483600},
    {"time behind just below int32", timeBehind, 776, 2, -21474838.0f, 0},
    {"time behind NaN", timeBehind, 776, 2, nan, 0},
    {"time behind infinite", timeBehind, 776, 2, infinity, 0},
    {"time behind 0.01 is just under a hundredth", timeBehind, 776, 2, 0.01f, 0},
    {"time behind just under 1.0", timeBehind, 776, 2, 0.99999994f, 99},
    {"time behind negative zero", timeBehind, 776, 2, -0.0f, 0},
    {"time behind smallest subnormal", timeBehind, 776, 2, 1e-45f, 0},
    {"best lap 83.456", bestLap, 904, 4, 83.456f, 8345},
    {"best lap -1.0 (9C FF FF FF)", bestLap, 904, 4, -1.0f, -100},
    {"best lap past 32 bits keeps the low 32", bestLap, 904, 4, 1e9f, 100000000000},
    {"best lap negative past 32 bits", bestLap, 904, 4, -1e9f, -100000000000},
    {"best lap past int64", bestLap, 904, 4, 1e17f, 0},
    {"best lap NaN", bestLap, 904, 4, nan, 0},
    {"best lap minus infinity", bestLap, 904, 4, -infinity, 0},
    {"lap distance 1234.9", lapDistance, 648, 2, 1234.9f, 1234},
    {"lap distance -0.7", lapDistance, 648, 2, -0.7f, 0},
    {"lap distance -1.5", lapDistance, 648, 2, -1.5f, -1},
    {"lap distance at the top of int32", lapDistance, 648, 2, 2147483520.0f, 2147483520},
    {"lap distance 2^31", lapDistance, 648, 2, 2147483648.0f, 0},
    {"lap distance NaN", lapDistance, 648, 2, nan, 0},
    {"lap distance negative NaN", lapDistance, 648, 2, -nan, 0},
    {"lap distance signalling NaN", lapDistance, 648, 2,
     std::numeric_limits<float>::signaling_NaN(), 0},
    {"lap distance huge", lapDistance, 648, 2, 3e38f, 0},
};

TEST(ScoringUpdate, ConvertsLapDistanceTimeBehindAndBestLapByTruncation) {
    for (const ConversionCase& c : conversionCases) {
        SCOPED_TRACE(c.name);
        Cars car = MakeCars(1, 0);
        PutFloat(car.entries, c.entryOffset, c.seconds);
        TelemetryRecord record = RecordFrom(UsedRecordBytes());
        CopyScoring(record, ScoringHost(1).data(), car.entries.data());
        Bytes expected(c.width);
        PutLittleEndian(expected, 0, static_cast<uint64_t>(c.stored), c.width);
        const Bytes bytes = BytesOf(record);
        EXPECT_EQ(Bytes(bytes.begin() + c.recordOffset, bytes.begin() + c.recordOffset + c.width),
                  expected);
    }
}

TEST(ScoringUpdate, RenumbersThePlayersSectorInEightBits) {
    const struct {
        int8_t host;
        int32_t stored;
    } cases[] = {{1, 0}, {2, 1}, {0, 2}, {-1, -2}, {127, 126}, {-128, 127}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.host));
        Cars car = MakeCars(1, 0);
        car.entries[98] = static_cast<uint8_t>(c.host);
        car.entries[148] = 1;
        TelemetryRecord record = RecordFrom(UsedRecordBytes());
        CopyScoring(record, ScoringHost(1).data(), car.entries.data());
        Bytes expected(4);
        PutLittleEndian(expected, 0, static_cast<uint32_t>(c.stored), 4);
        const Bytes bytes = BytesOf(record);
        EXPECT_EQ(Bytes(bytes.begin() + 200, bytes.begin() + 204), expected);
    }
}

}  // namespace
