"""The plug-in's life in an unusual host, through the MSVC-ABI host under Wine: hundreds of
objects made and freed in one process, objects freed without shut-down, two objects sending at
once, and the library unloaded at the end. Nothing may leak (the process's handle and thread
counts come back), nothing may crash, and every datagram sent meanwhile must be exactly the
record that one telemetry call and one scoring call of the host's `hammer` make.

CORVANTIS_STRESS_CYCLES sets the number of full cycles (500 unless told).
"""
import os
import shutil
import struct
import time
import unittest

import harness
import record_model as model

CYCLES = int(os.environ.get("CORVANTIS_STRESS_CYCLES", "500"))
CARS = 70  # beyond the 64 the record holds, so the player branch runs past the arrays
HAMMER_MS = 30  # a little over one sending pass per cycle


def expected(datagram):
    """The record that one hammer telemetry call k and one scoring call m give, k and m read
    off the datagram; zero bytes where an update has not run yet."""
    record = bytes(model.RECORD_SIZE)
    if datagram[0:4] == model.SOURCE_TAG:
        record = model.after_telemetry(record, model.hammer_telemetry(datagram[8]))
    if datagram[136] != 0:  # the vehicle count, once any scoring call has run
        m = datagram[52]
        if m == 0:
            # Call 256 has no player entry: the player bytes are still those of call 255.
            record = model.after_scoring(record, *model.hammer_scoring(255, CARS))
        record = model.after_scoring(record, *model.hammer_scoring(m, CARS))
    return record


PLAYER_BYTES = [i for start, end in ((4, 8), (60, 61), (200, 204), (536, 568), (1160, 1162))
                for i in range(start, end)]


def expected_from_threads(datagram):
    """As expected(), for several hammer threads of each kind: the player bytes may come from
    any scoring call with a player flag, not just the one before the latest."""
    record = bytearray(expected(datagram))
    m = datagram[60]  # finish status: a player byte, the byte of its call
    player = model.after_scoring(bytes(model.RECORD_SIZE), *model.hammer_scoring(m, CARS))
    for i in PLAYER_BYTES:
        record[i] = player[i] if m else 0
    return record


def torn(datagram, model_of=expected):
    """None for a datagram of whole updates, else its first byte off the pattern."""
    if len(datagram) != model.RECORD_SIZE:
        return "length %d" % len(datagram)
    want = model_of(datagram)
    for i in range(model.RECORD_SIZE):
        if datagram[i] != want[i]:
            return "byte %d: got %02x, want %02x" % (i, datagram[i], want[i])
    return None


def drive_path(*names):
    """A folder of the scratch drive as the host names it (X:\\name), so that the drive's root,
    where the log goes, stays the scratch drive."""
    letter = os.environ.get("CORVANTIS_DRIVE")
    path = "\\".join(names)
    return "%s:\\%s" % (letter.upper(), path) if letter else path


class Counts:
    """The host process's handle and thread counts at one moment."""

    def __init__(self, host):
        self.handles = int(host.value("handles"))
        self.threads = int(host.value("threads"))

    def __repr__(self):
        return "%d handles, %d threads" % (self.handles, self.threads)

    def __eq__(self, other):
        return (self.handles, self.threads) == (other.handles, other.threads)


def settled(host, baseline, seconds=5):
    """The counts once they equal the baseline, or the last ones read within `seconds`: Wine
    may take a moment to retire an ended thread."""
    deadline = time.monotonic() + seconds
    while True:
        counts = Counts(host)
        if counts == baseline or time.monotonic() > deadline:
            return counts
        time.sleep(0.05)


def quiet(seconds=0.1):
    """Lets datagrams already on their way reach the receivers."""
    time.sleep(seconds)


class LifecycleStress(unittest.TestCase):
    def setUp(self):
        harness.reset_drive_root("ri1_plugins_out")
        self.receivers = harness.Receivers(limit=240)
        self.addCleanup(self.receivers.stop)
        harness.write_preferences(harness.drive_root(), ips=harness.LOOPBACK_DEVICES,
                                  port=self.receivers.port, second=True, third=True)
        self.addCleanup(os.remove, os.path.join(harness.drive_root(), "preferences.ini"))
        self.host = harness.Host(cwd=harness.drive_root(), timeout=120)
        self.unloaded = Counts(self.host)
        self.host.load()

    def tearDown(self):
        self.assertEqual(self.host.close(), 0)

    def cycle(self, shut_down=True, start_up=True):
        object_id = self.host.create()
        if start_up:
            self.assertEqual(self.host.one("call %d 6" % object_id), "done")
            answer = self.host.one("hammer %d %d %d 1" % (object_id, HAMMER_MS, CARS))
            self.assertTrue(answer.startswith("hammered "), answer)
        if shut_down:
            self.assertEqual(self.host.one("call %d 7" % object_id), "done")
            self.assertEqual(self.host.one("call %d 1" % object_id), "done")
        self.assertEqual(self.host.one("delete %d" % object_id), "done")

    def check_datagrams(self, label, model_of=expected):
        """Every device got the same datagrams, none of them torn; returns how many."""
        first = self.receivers.datagrams(harness.LOOPBACK_DEVICES[0])
        self.assertGreater(len(first), 0)
        for address in harness.LOOPBACK_DEVICES[1:]:
            self.assertEqual(self.receivers.datagrams(address), first, address)
        bad = [(n, why) for n, why in
               ((n, torn(d, model_of)) for n, d in enumerate(first)) if why]
        self.assertEqual(bad, [])
        print("%s: %d datagrams checked at each of 3 devices, %d torn"
              % (label, len(first), len(bad)))
        return len(first)

    def test_full_cycles_leak_nothing_and_send_whole_updates(self):
        # The first cycle brings up whatever the socket library keeps for the process.
        self.cycle()
        quiet()
        self.receivers.clear()
        baseline = Counts(self.host)
        for _ in range(CYCLES):
            self.cycle()
        after = settled(self.host, baseline)
        print("%d cycles: before %r, after %r" % (CYCLES, baseline, after))
        self.assertEqual(after, baseline)
        quiet()
        self.check_datagrams("%d full cycles" % CYCLES)
        self.assertEqual(self.host.one("free"), "ok")
        # What the socket library keeps for the process may stay after the unload; no thread.
        unloaded = settled(self.host, baseline)
        print("after FreeLibrary: %r (before loading: %r)" % (unloaded, self.unloaded))
        self.assertEqual(unloaded.threads, self.unloaded.threads)
        self.assertLessEqual(unloaded.handles, baseline.handles)

    def test_objects_freed_without_shut_down_stop_sending_and_leak_nothing(self):
        self.cycle(shut_down=False)
        baseline = Counts(self.host)
        cycles = max(CYCLES // 5, 10)
        for n in range(cycles):
            # Now and then an object that never started.
            self.cycle(shut_down=False, start_up=n % 10 != 0)
        after = settled(self.host, baseline)
        print("%d objects freed without shut-down: before %r, after %r"
              % (cycles, baseline, after))
        self.assertEqual(after, baseline)
        quiet()
        sent = len(self.receivers.datagrams())
        self.assertEqual(self.host.one("sleep 150"), "done")
        self.assertEqual(len(self.receivers.datagrams()), sent, "a freed object still sends")
        self.check_datagrams("%d objects freed without shut-down" % cycles)
        self.assertEqual(self.host.one("free"), "ok")

    def test_updates_from_several_host_threads_at_once(self):
        self.cycle()
        quiet()
        self.receivers.clear()
        baseline = Counts(self.host)
        object_id = self.host.create()
        self.assertEqual(self.host.one("call %d 6" % object_id), "done")
        # Four threads calling slot 24 and four calling slot 26, all on one object.
        calls = self.host.one("hammer %d 2000 %d 4" % (object_id, CARS), timeout=60)
        self.assertEqual(self.host.one("delete %d" % object_id), "done")
        self.assertEqual(settled(self.host, baseline), baseline)
        quiet()
        print("8 update threads: %s calls" % calls.split(" ", 1)[1])
        self.check_datagrams("8 update threads", expected_from_threads)
        self.assertEqual(self.host.one("free"), "ok")


class TwoObjects(unittest.TestCase):
    """Two objects alive at once, each started in a folder of its own, so each reads its own
    preferences.ini and sends to its own port."""

    def setUp(self):
        harness.reset_drive_root("ri1_plugins_out")
        self.host = harness.Host(cwd=harness.drive_root())
        self.unloaded = Counts(self.host)
        self.host.load()

    def tearDown(self):
        self.assertEqual(self.host.close(), 0)

    def telemetry_file(self, lap):
        path = os.path.join(harness.drive_root(), "lap%d.bin" % lap)
        with open(path, "wb") as f:
            f.write(struct.pack("<ii", 0, lap) + bytes(792))
        self.addCleanup(os.remove, path)
        return path

    def test_each_object_sends_its_own_record_to_its_own_devices(self):
        with harness.Receivers(limit=60) as first, harness.Receivers(limit=60) as second:
            objects = []
            for name, receivers, lap in (("one", first, 11), ("two", second, 22)):
                folder = harness.scratch(name)
                self.addCleanup(shutil.rmtree, folder, True)
                harness.write_preferences(folder, ips=("127.0.0.1",), port=receivers.port)
                self.assertEqual(self.host.one("cd " + drive_path(name)), "ok")
                object_id = self.host.create()
                self.assertEqual(self.host.one("call %d 6" % object_id), "done")
                objects.append(object_id)
                lap_file = harness.windows_path(self.telemetry_file(lap))
                self.assertEqual(self.host.one("telemetry %d %s" % (object_id, lap_file)), "done")
            self.assertEqual(self.host.one("cd " + drive_path("")), "ok")
            self.assertTrue(first.wait_for(5) and second.wait_for(5))

            laps = lambda receivers: {struct.unpack_from("<i", d, 8)[0]
                                      for d in receivers.datagrams() if d[:4] != bytes(4)}
            self.assertEqual(laps(first), {11})
            self.assertEqual(laps(second), {22})

            # Shutting one down leaves the other sending.
            self.assertEqual(self.host.one("call %d 7" % objects[0]), "done")
            quiet()
            first.clear()
            second.clear()
            self.assertTrue(second.wait_for(4))
            self.assertEqual(first.datagrams(), [])
            for object_id in objects:
                self.assertEqual(self.host.one("delete %d" % object_id), "done")
            quiet()
            second.clear()
            self.assertEqual(self.host.one("sleep 100"), "done")
            self.assertEqual(second.datagrams(), [])
        self.assertEqual(self.host.one("free"), "ok")
        self.assertEqual(settled(self.host, self.unloaded).threads, self.unloaded.threads)


if __name__ == "__main__":
    harness.main()
