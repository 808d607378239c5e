"""The telemetry and scoring updates as the simulator calls them: host records passed by address
to slots 24 and 26 from the MSVC-ABI host, and the object's record read back byte for byte (it
lies right after the 4-byte dispatch pointer). The expected bytes come from the layout tables
of record_model; the converted per-car values are given by hand."""
import struct
import unittest

import harness

from record_model import (ENTRY_SIZE, RECORD_SIZE, SCORING_SIZE, SESSION_SPANS,
                          TELEMETRY_SIZE, after_telemetry)

# Per car: host sector, lap distance, time behind, best lap -> record sector and stored values.
CARS = [
    (1, 1234.9, 1.2345, 83.456, 0, 1234, 123, 8345),
    (0, 512.25, 0.29, -1.0, 2, 512, 28, -100),
    (2, -0.7, -0.7, 90.5, 1, 0, -69, 9050),
]
PLAYER = 1


def pattern(size, seed):
    """Distinct-looking bytes, so that a field taken from a wrong offset shows."""
    out = bytearray(size)
    for i in range(size):
        x = (i * 0x9E3779B1 + seed) & 0xFFFFFFFF
        x ^= x >> 15
        x = (x * 0x85EBCA77) & 0xFFFFFFFF
        x ^= x >> 13
        out[i] = x & 0xFF
    return out


def telemetry_record():
    host = pattern(TELEMETRY_SIZE, 0x7E1E)
    host[236:240] = struct.pack("<i", -1)  # reverse gear
    return host


def scoring_record():
    host = pattern(SCORING_SIZE, 0x5C0A)
    host[88:92] = struct.pack("<i", len(CARS))
    entries = pattern(ENTRY_SIZE * len(CARS), 0xCA25)
    for i, (sector, distance, behind, best, *_) in enumerate(CARS):
        e = ENTRY_SIZE * i
        entries[e + 98] = sector
        entries[e + 148] = 1 if i == PLAYER else 0
        entries[e + 100:e + 104] = struct.pack("<f", distance)
        entries[e + 184:e + 188] = struct.pack("<f", behind)
        entries[e + 120:e + 124] = struct.pack("<f", best)
    return host, entries


def after_scoring(record, host, entries):
    """The stored values of CARS written out by hand, not computed by the model's conversions."""
    record = bytearray(record)
    for at, source, length in SESSION_SPANS:
        record[at:at + length] = host[source:source + length]
    record[136] = host[88]
    for i, (_, _, _, _, _, distance, behind, best) in enumerate(CARS):
        e = ENTRY_SIZE * i
        record[584 + i] = entries[e + 151]
        record[648 + 2 * i:650 + 2 * i] = struct.pack("<h", distance)
        record[776 + 2 * i:778 + 2 * i] = struct.pack("<h", behind)
        record[904 + 4 * i:908 + 4 * i] = struct.pack("<i", best)
    e = ENTRY_SIZE * PLAYER
    record[4:8] = host[68:72]
    record[60] = entries[e + 99]
    record[200:204] = struct.pack("<i", CARS[PLAYER][4])
    record[536:568] = entries[e + 112:e + 144]
    record[1160:1162] = struct.pack("<H", PLAYER)
    return record


class UpdatesThroughHost(unittest.TestCase):
    def setUp(self):
        self.folder = harness.scratch("updates")
        self.host = harness.Host(cwd=self.folder)
        self.host.load()
        self.object = self.host.create()
        self.assertEqual(self.host.one("call %d 6" % self.object), "done")

    def tearDown(self):
        self.assertEqual(self.host.one("delete %d" % self.object), "done")
        self.assertEqual(self.host.close(), 0)
        harness.reset_drive_root("ri1_plugins_out")

    def record(self):
        answer = self.host.value("peek %d %d %d" % (self.object, harness.DISPATCH_SIZE, RECORD_SIZE))
        return bytearray(bytes.fromhex(answer))

    def assert_record(self, expected):
        actual = self.record()
        self.assertEqual(len(actual), RECORD_SIZE)
        differing = [i for i in range(RECORD_SIZE) if actual[i] != expected[i]]
        self.assertEqual(differing, [], "record offsets that differ")

    def test_slots_24_and_26_fill_their_own_bytes_of_the_record(self):
        telemetry = telemetry_record()
        scoring, entries = scoring_record()
        telemetry_file = harness.write_host_file(self.folder, "telemetry.bin", telemetry)
        scoring_file = harness.write_host_file(self.folder, "scoring.bin", scoring + entries)
        self.assert_record(bytes(RECORD_SIZE))

        self.assertEqual(self.host.one("telemetry %d %s" % (self.object, telemetry_file)), "done")
        expected = after_telemetry(bytes(RECORD_SIZE), telemetry)
        self.assert_record(expected)
        self.assertEqual(self.record()[100:104], b"\xff\xff\xff\xff")

        self.assertEqual(self.host.one("scoring %d %s" % (self.object, scoring_file)), "done")
        expected = after_scoring(expected, scoring, entries)
        self.assert_record(expected)

        # A second telemetry call rewrites only its own bytes: the scoring bytes stand.
        telemetry = pattern(TELEMETRY_SIZE, 0x2222)
        harness.write_host_file(self.folder, "telemetry.bin", telemetry)
        self.assertEqual(self.host.one("telemetry %d %s" % (self.object, telemetry_file)), "done")
        self.assert_record(after_telemetry(expected, telemetry))


if __name__ == "__main__":
    harness.main()
