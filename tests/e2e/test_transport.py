"""Datagrams on the wire: the plug-in started through slot 6 of the MSVC-ABI host, with its
preferences in the host's working folder and real receiving devices on 127.0.0.1, .2 and .3
sharing one port. The record is read back from the object (right after its 4-byte dispatch
pointer) and every datagram compared with it byte for byte."""
import os
import random
import statistics
import struct
import sys
import time
import unittest

import harness
import record_model as model

FIRST, SECOND, THIRD = harness.LOOPBACK_DEVICES
GRACE = 0.3  # seconds: a dozen passes, for datagrams that must not come or are still arriving


def log_text():
    try:
        with open(os.path.join(harness.drive_root(), "ri1_plugins_out", "log_error.txt"), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def host_records(seed):
    """A telemetry record and a scoring record with five vehicle entries, random bytes all."""
    rng = random.Random(seed)
    telemetry = rng.randbytes(model.TELEMETRY_SIZE)
    scoring = bytearray(rng.randbytes(model.SCORING_SIZE))
    scoring[88:92] = struct.pack("<i", 5)
    entries = bytearray(rng.randbytes(model.ENTRY_SIZE * 5))
    entries[3 * model.ENTRY_SIZE + 148] = 1  # at least one player entry
    return telemetry, bytes(scoring), bytes(entries)


class Transport(unittest.TestCase):
    def setUp(self):
        harness.reset_drive_root("ri1_plugins_out")
        self.receivers = harness.Receivers(limit=120)
        self.folder = harness.scratch("transport")
        self.host = harness.Host(cwd=self.folder)
        self.host.load()
        self.threads = self.thread_count()

    def tearDown(self):
        self.assertEqual(self.host.close(), 0)
        self.receivers.stop()
        harness.reset_drive_root("ri1_plugins_out")

    def thread_count(self):
        return int(self.host.value("threads"))

    def start(self, **preferences):
        """A new object started with these preferences in the host's folder."""
        preferences.setdefault("port", self.receivers.port)
        harness.write_preferences(self.folder, **preferences)
        return self.start_object()

    def start_without_preferences(self):
        os.remove(os.path.join(self.folder, "preferences.ini"))
        return self.start_object()

    def start_object(self):
        object_id = self.host.create()
        self.assertEqual(self.host.one("call %d 6" % object_id), "done")
        return object_id

    def update(self, object_id, seed):
        """Slots 24 and 26 with fresh host records; returns the record they must give."""
        telemetry, scoring, entries = host_records(seed)
        telemetry_file = harness.write_host_file(self.folder, "telemetry.bin", telemetry)
        scoring_file = harness.write_host_file(self.folder, "scoring.bin", scoring + entries)
        self.host.one("telemetry %d %s" % (object_id, telemetry_file))
        self.host.one("scoring %d %s" % (object_id, scoring_file))
        return model.after_scoring(model.after_telemetry(bytes(model.RECORD_SIZE), telemetry),
                                   scoring, entries)

    def record(self, object_id, length=model.RECORD_SIZE):
        return bytes.fromhex(self.host.value("peek %d %d %d" % (object_id, harness.DISPATCH_SIZE, length)))

    def fresh_datagrams(self, count, address=FIRST):
        """The next `count` datagrams, once those already under way have landed."""
        time.sleep(0.1)
        self.receivers.clear()
        self.assertTrue(self.receivers.wait_for(count, address), "no datagrams at " + address)
        return self.receivers.datagrams(address)

    def test_datagrams_carry_the_record_as_it_stands_zeros_until_the_first_update(self):
        for extended in (False, True):
            with self.subTest(extended=extended):
                object_id = self.start(extended=extended)
                length = 1500 if extended else 1172
                for datagram in self.fresh_datagrams(3):
                    self.assertEqual(datagram, bytes(length))

                expected = self.update(object_id, seed=length)
                self.assertEqual(self.record(object_id), expected)
                for datagram in self.fresh_datagrams(3):
                    self.assertEqual(len(datagram), length)
                    self.assertEqual(datagram[:1172], expected)
                    self.assertEqual(datagram, self.record(object_id, length))
                self.assertEqual(self.host.one("delete %d" % object_id), "done")
        self.assertEqual(log_text(), b"")

    def test_each_enabled_destination_gets_the_same_bytes_every_pass(self):
        cases = [
            ("only the first", False, False, {FIRST}),
            ("first and second", True, False, {FIRST, SECOND}),
            ("first and third, the second disabled", False, True, {FIRST, THIRD}),
            ("all three", True, True, {FIRST, SECOND, THIRD}),
        ]
        for name, second, third, devices in cases:
            with self.subTest(name):
                self.receivers.clear()
                object_id = self.start(ips=harness.LOOPBACK_DEVICES, second=second, third=third)
                # Updates all the while, so that no two passes carry the same bytes.
                self.host.one("hammer %d 1200 3 1" % object_id)
                self.host.one("call %d 7" % object_id)
                time.sleep(GRACE)
                received = {a: self.receivers.datagrams(a) for a in harness.LOOPBACK_DEVICES}
                first = received[FIRST]
                self.assertGreater(len(first), 10)
                self.assertGreater(len(set(first)), 5)
                for address in harness.LOOPBACK_DEVICES:
                    if address in devices:
                        self.assertEqual(received[address], first, address)
                    else:
                        self.assertEqual(received[address], [], address)
                self.host.one("delete %d" % object_id)
        self.assertEqual(log_text(), b"")

    def test_start_failures_log_their_line_and_send_nothing_while_lock_and_thread_run(self):
        cases = [
            ("no preferences file", None, b"preferences.ini not found\r\n"),
            ("address 255.255.255.255", dict(ips=("255.255.255.255",)), b"inet_addr error\r\n"),
            ("no address", dict(ips=()), b"inet_addr error\r\n"),
            ("second address refused", dict(ips=(FIRST, ""), second=True), b"inet_addr error\r\n"),
        ]
        for name, preferences, line in cases:
            with self.subTest(name):
                harness.reset_drive_root("ri1_plugins_out")
                self.receivers.clear()
                if preferences is None:
                    harness.write_preferences(self.folder)
                    object_id = self.start_without_preferences()
                else:
                    object_id = self.start(**preferences)
                self.assertEqual(log_text(), line)
                self.assertEqual(self.thread_count(), self.threads + 1)
                # The updates still fill the record; nothing goes out.
                expected = self.update(object_id, seed=7)
                self.assertEqual(self.record(object_id), expected)
                time.sleep(GRACE)
                self.assertEqual({a: self.receivers.datagrams(a) for a in harness.LOOPBACK_DEVICES},
                                 {a: [] for a in harness.LOOPBACK_DEVICES})
                self.host.one("delete %d" % object_id)
                self.assertEqual(log_text(), line)

    def test_the_port_is_what_atoi_reads_cut_to_16_bits(self):
        # Above 65535 only the low 16 bits count: the datagrams reach the receivers' port.
        object_id = self.start(port=self.receivers.port + 65536)
        self.assertEqual(len(self.fresh_datagrams(3)), 3)
        self.host.one("delete %d" % object_id)
        self.assertEqual(log_text(), b"")

        # No number gives port 0, which is not refused: every send fails and is logged.
        self.receivers.clear()
        object_id = self.start(port="none")
        time.sleep(GRACE)
        self.host.one("call %d 7" % object_id)
        lines = log_text().split(b"\r\n")
        self.assertEqual(lines[-1], b"")
        self.assertGreater(len(lines) - 1, 3)
        self.assertEqual(set(lines[:-1]), {b"sendto, socket error = 10022"})
        self.assertEqual(self.receivers.datagrams(FIRST), [])
        self.host.one("delete %d" % object_id)

    def test_first_datagram_and_pace_are_measured(self):
        object_id = self.host.create()
        harness.write_preferences(self.folder, port=self.receivers.port)
        self.receivers.clear()
        asked = time.monotonic()
        self.host.one("call %d 6" % object_id)
        answered = time.monotonic()
        self.assertTrue(self.receivers.wait_for(81))
        self.host.one("delete %d" % object_id)
        times = [t for t, _ in self.receivers.arrivals(FIRST)]
        intervals = sorted(1000 * (b - a) for a, b in zip(times, times[1:]))
        deciles = statistics.quantiles(intervals, n=10)
        sys.stderr.write(
            "\nfirst datagram %.1f ms after start-up was asked, %.1f ms after it returned\n"
            "interval over %d passes: median %.1f ms, 10%%-90%% %.1f-%.1f ms, min %.1f, max %.1f\n"
            % (1000 * (times[0] - asked), 1000 * (times[0] - answered), len(intervals),
               statistics.median(intervals), deciles[0], deciles[-1], intervals[0], intervals[-1]))
        self.assertGreater(len(intervals), 60)


if __name__ == "__main__":
    harness.main()
