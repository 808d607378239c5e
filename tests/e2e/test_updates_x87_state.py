"""Slots 24 and 26 called as the simulator calls them: on a thread whose x87 control word is the
one Direct3D leaves (single precision), a truncating one, or one with invalid-operation traps
unmasked, and with all eight x87 registers in use. Host data holds the conversion edge cases,
NaNs (signalling ones too), infinities, subnormals and negative zero. Whatever the state, the
record must equal the model, the word must read back as set, no exception flag may be raised
and the caller's registers must come back untouched."""
import struct
import unittest

import harness

from record_model import (ENTRY_SIZE, RECORD_SIZE, SCORING_SIZE, TELEMETRY_SIZE,
                          after_scoring, after_telemetry)

# 0x027F the Windows default; 0x007F Direct3D's single precision; 0x0C7F single precision and
# truncation; 0x037E extended precision with invalid-operation traps unmasked.
WORDS = [0x027F, 0x007F, 0x0C7F, 0x037E]

# Float bits, so that NaN payloads and signalling NaNs reach the host record as they are.
def bits(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


SIGNALLING_NAN = 0x7F800001
EDGE_FLOATS = [bits(v) for v in (
    0.29, -0.7, 0.01, 1.2345, 83.456, -1.0, 400.0, 1000.0, 1234.9, -1.5, 0.99999994,
    21474836.0, 21474838.0, -21474836.0, -21474838.0, 2147483520.0, 2147483648.0,
    -2147483648.0, 1e9, -1e9, 9.2233718e16, 9.2233727e16, 1e17, 3e38, 1e-45, -0.0,
    float("inf"), float("-inf"))] + [SIGNALLING_NAN, 0x7FC00000, 0xFFC00001, 0x7FBFFFFF]
PLAYER = 5


def put_bits(data, at, value):
    data[at:at + 4] = struct.pack("<I", value)


def telemetry_record():
    """Every host float the update copies holds one of the edge values, the rest is distinct."""
    host = bytearray((i * 37 + 11) & 0xFF for i in range(TELEMETRY_SIZE))
    for k, at in enumerate(list(range(8, 12, 4)) + list(range(140, 176, 4)) +
                           list(range(240, 272, 4)) + [276, 280]):
        put_bits(host, at, EDGE_FLOATS[k % len(EDGE_FLOATS)])
    for w in range(4):
        for k, offset in enumerate((0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44)):
            put_bits(host, 380 + 100 * w + offset, EDGE_FLOATS[(7 * w + k) % len(EDGE_FLOATS)])
    return host


def scoring_record():
    """One car for each edge value, its three converted floats taken at different steps of the
    list, the player's sector times signalling NaNs and other edges."""
    cars = len(EDGE_FLOATS)
    host = bytearray((i * 53 + 7) & 0xFF for i in range(SCORING_SIZE))
    host[88:92] = struct.pack("<i", cars)
    put_bits(host, 68, SIGNALLING_NAN)  # the session time, copied by the player branch
    entries = bytearray((i * 29 + 3) & 0xFF for i in range(ENTRY_SIZE * cars))
    n = len(EDGE_FLOATS)
    for i in range(cars):
        e = ENTRY_SIZE * i
        entries[e + 148] = 1 if i == PLAYER else 0
        put_bits(entries, e + 100, EDGE_FLOATS[i])
        put_bits(entries, e + 184, EDGE_FLOATS[(i + 1) % n])
        put_bits(entries, e + 120, EDGE_FLOATS[(i + 2) % n])
    for k, at in enumerate(range(112, 144, 4)):
        if at != 120:
            put_bits(entries, ENTRY_SIZE * PLAYER + at, EDGE_FLOATS[-4 + k % 4])
    return host, entries


class UpdatesUnderTheSimulatorsX87State(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.folder = harness.scratch("x87")
        self.host = harness.Host(cwd=self.folder)
        self.host.load()
        self.telemetry = telemetry_record()
        self.scoring, self.entries = scoring_record()
        self.files = {
            "telemetry": harness.write_host_file(self.folder, "telemetry.bin", self.telemetry),
            "scoring": harness.write_host_file(self.folder, "scoring.bin",
                                               self.scoring + self.entries)}

    def tearDown(self):
        self.assertEqual(self.host.close(), 0)
        harness.reset_drive_root("ri1_plugins_out")

    def test_the_record_and_the_callers_state_are_the_same_whatever_the_x87_state(self):
        expected = after_scoring(after_telemetry(bytes(RECORD_SIZE), self.telemetry),
                                 self.scoring, self.entries)
        for word in WORDS:
            for fill in (0, 1):
                with self.subTest(word="%04x" % word, registers_full=bool(fill)):
                    obj = self.host.create()
                    self.assertEqual(self.host.one("call %d 6" % obj), "done")
                    seen, wanted = {}, {}
                    for kind in ("telemetry", "scoring"):
                        answer = self.host.one("x87 %d 0x%x %d %s %s" % (
                            obj, word, fill, kind, self.files[kind])).split()
                        # The word as set, no exception flag, and the registers as they were:
                        # all eight values back, or all empty (tag word 0xffff).
                        seen[kind] = (int(answer[1], 16), int(answer[2], 16),
                                      answer[4] if fill else int(answer[3], 16))
                        wanted[kind] = (word, 0, "kept" if fill else 0xFFFF)
                    record = bytes.fromhex(self.host.value("peek %d %d %d" % (obj, harness.DISPATCH_SIZE, RECORD_SIZE)))
                    seen["record offsets that differ"] = [
                        i for i in range(RECORD_SIZE) if record[i] != expected[i]]
                    wanted["record offsets that differ"] = []
                    self.assertEqual(seen, wanted)
                    self.assertEqual(self.host.one("delete %d" % obj), "done")


if __name__ == "__main__":
    harness.main(only_32_bit="the x87 control word and register stack of the simulator's 32-bit "
                 "thread, which 64-bit code never uses (its floats are in SSE registers)")
