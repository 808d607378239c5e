// The desk tools' datagram library: the reading of the gap to the car ahead, and the readers
// of recordings and pcap captures against files in this test's scratch drive. Arbitrary files go to the native fuzz targets
// (fuzz/fuzz_recording.cpp, fuzz/fuzz_pcap.cpp); whole replays are e2e/test_listen.py and
// e2e/test_web_replay.py.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "datagram/gap.h"
#include "datagram/pcap.h"
#include "datagram/recording.h"
#include "test_files.h"

namespace {

// The low byte goes first whatever the host's byte order: 4 becomes 04 00 00 00. The braces list
// four chars, so zero bytes count and the string is 4 long.
std::string Little32(uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
            static_cast<char>(v >> 24)};
}

// Must keep the signature of Little32, since PcapHeader picks one of the two through a pointer.
std::string Big32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// A pcap file header: magic, version 2.4, zone, accuracy, snapshot length, link type.
std::string PcapHeader(bool big, uint32_t magic = 0xA1B2C3D4, uint32_t linkType = 1) {
    auto word = big ? Big32 : Little32;
    // The explicit length 4 keeps the zero bytes. Built from the bare literal, the string would
    // stop at the first zero, and the big-endian version would be empty.
    const std::string version = big ? std::string("\0\2\0\4", 4) : std::string("\2\0\4\0", 4);
    // 4 bytes of magic, 4 of version and four more words make the 24 bytes that the cut cases
    // count from.
    return word(magic) + version + word(0) + word(0) + word(262144) + word(linkType);
}

// A row with `read` true leaves `error` empty, and the loops then expect no message at all.
struct ReaderCase {
    const char* what;
    std::string file;
    bool read;
    std::string error;  // after the file's name
};

}  // namespace

// The rows -1000 and -1001 pin the border between unset and wrapped: from -1001 down, 65536 is
// added, so -1001 gives 64535 hundredths. 32767 and -32768 show that the reading runs on without a
// jump where the sign flips, from 327.67 to 327.68.
TEST(GapSeconds, SmallNegativesAreUnsetAndWrappedGapsReadUnsigned) {
    const struct {
        int16_t hundredths;
        std::optional<double> seconds;
    } cases[] = {
        {0, 0.0},
        {123, 1.23},
        {32767, 327.67},
        {-1, std::nullopt},         // -0.01 s
        {-69, std::nullopt},        // -0.7 s, as the scoring update truncates it
        {-100, std::nullopt},       // -1.0 s, the simulator's "none yet"
        {-1000, std::nullopt},      // -10.00 s, the last value taken as unset
        {-1001, 645.35},            // 64535 unsigned
        {-25536, 400.00},           // 40000 unsigned, bytes 40 9C (docs/datagram.md)
        {-31072, 344.64},           // 1000.0 s wrapped to 34464: not told from 344.64 s
        {-32768, 327.68},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hundredths);
        std::optional<double> got = GapSeconds(c.hundredths);
        // Once both sides agree here, a value in `got` means there is one in the row too, so both
        // can be dereferenced below.
        ASSERT_EQ(got.has_value(), c.seconds.has_value());
        if (got) {
            // Allows a few units in the last place, as the division into seconds may round
            // differently from the literal.
            EXPECT_DOUBLE_EQ(*got, *c.seconds);
        }
    }
    // Checks the arithmetic behind the -31072 row: 1000.0 s is 100000 hundredths, less 65536 is
    // 34464, which as a signed 16-bit number is -31072.
    EXPECT_EQ(static_cast<int16_t>(34464), -31072);
}

TEST(ReadPcap, AFileShorterThanItsHeaderIsRefusedBeforeAnythingIsRead) {
    const std::string cut = " is not a pcap capture: it has ";
    const std::string header = " bytes, fewer than a pcap file header's 24";
    // Files under 24 bytes are refused with their size in the message, whatever their magic. The
    // 24 zeros are long enough, so they fail on the magic and the message has no size. A partial
    // frame header after a whole file header is no error: the capture simply holds no datagram.
    const ReaderCase cases[] = {
        {"empty", "", false, cut + "0" + header},
        {"three bytes of the magic", PcapHeader(false).substr(0, 3), false, cut + "3" + header},
        {"the magic alone", PcapHeader(false).substr(0, 4), false, cut + "4" + header},
        {"the other byte order's magic alone", PcapHeader(true).substr(0, 4), false,
         cut + "4" + header},
        {"a big-endian header cut before its link type", PcapHeader(true).substr(0, 10), false,
         cut + "10" + header},
        {"a header one byte short", PcapHeader(false).substr(0, 23), false, cut + "23" + header},
        {"a big-endian header one byte short", PcapHeader(true).substr(0, 23), false,
         cut + "23" + header},
        {"a header and no frame", PcapHeader(false), true, ""},
        {"a big-endian nanosecond header and no frame", PcapHeader(true, 0xA1B23C4D), true, ""},
        {"a header and half a frame header", PcapHeader(false) + std::string(8, '\0'), true, ""},
        {"24 zeros", std::string(24, '\0'), false, " is not a pcap capture"},
        {"another link type", PcapHeader(true, 0xA1B2C3D4, 101), false,
         " has link type 101; only Ethernet captures (link type 1) can be replayed"},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes("capture.pcap", c.file);
        std::vector<RecordedDatagram> datagrams;
        // Starts at a value no row expects, so the 0 checked below has to come from ReadPcap, for
        // refused files too.
        size_t skipped = 99;
        std::string error;
        EXPECT_EQ(ReadPcap("capture.pcap", datagrams, skipped, error), c.read);
        EXPECT_EQ(error, c.read ? "" : "capture.pcap" + c.error);
        EXPECT_TRUE(datagrams.empty());
        EXPECT_EQ(skipped, 0u);
    }
    std::remove("capture.pcap");
}

TEST(ReadRecording, AFileShorterThanItsMagicOrItsFirstEntryHoldsNoDatagram) {
    const std::string magic = "CORVREC1";
    // An entry is 16 bytes, a little-endian length and the datagram: 20 bytes of header and 4 of
    // data. Cutting at 19 and at 23 therefore leaves each part one byte short.
    const std::string entry = std::string(16, '\0') + Little32(4) + "abcd";
    // Only the magic decides whether the file is refused. After it, an incomplete entry ends the
    // reading without an error and is not handed out in part.
    const ReaderCase cases[] = {
        {"empty", "", false, " is not a Corvantis recording"},
        {"the magic cut short", magic.substr(0, 7), false, " is not a Corvantis recording"},
        {"the magic alone", magic, true, ""},
        {"an entry header cut short", magic + entry.substr(0, 19), true, ""},
        {"an entry's datagram cut short", magic + entry.substr(0, 23), true, ""},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.what);
        WriteBytes("race.corvrec", c.file);
        std::vector<RecordedDatagram> datagrams;
        std::string error;
        EXPECT_EQ(ReadRecording("race.corvrec", datagrams, error), c.read);
        EXPECT_EQ(error, c.read ? "" : "race.corvrec" + c.error);
        EXPECT_TRUE(datagrams.empty());
    }
    // The same entry uncut is the counterpart of the rows above: one byte more than the last of
    // them, and the datagram is there.
    WriteBytes("race.corvrec", magic + entry);
    std::vector<RecordedDatagram> datagrams;
    std::string error;
    ASSERT_TRUE(ReadRecording("race.corvrec", datagrams, error));
    // Stops the test before datagrams[0] is touched in an empty vector.
    ASSERT_EQ(datagrams.size(), 1u);
    EXPECT_EQ(std::string(datagrams[0].bytes.begin(), datagrams[0].bytes.end()), "abcd");
    std::remove("race.corvrec");
}
