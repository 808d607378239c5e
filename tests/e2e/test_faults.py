"""Faults around the plug-in, made real under Wine and driven through the MSVC-ABI host: sends
that fail on every pass, a log whose drive root can't be written, a log file held open
exclusively by another process, a preferences.ini that can't be read, and devices that never
answer. In each the plug-in goes on: no crash, the updates keep filling the record, the
working devices keep getting datagrams, and the log gets what it can take.

127.255.255.255 is the loopback network's broadcast address: a send to it fails at once
(10013, no broadcast permission), so it makes a destination whose every send fails while the
others work. No datagram leaves the loopback network.
"""
import os
import shutil
import socket
import statistics
import struct
import subprocess
import time
import unittest

import harness

FAILING = "127.255.255.255"
SEND_FAILED = b"sendto, socket error = 10013"
NOT_FOUND = b"preferences.ini not found"
LOG_DIR = "ri1_plugins_out"
CARS = 70


def log_path(root=None):
    return os.path.join(root or harness.drive_root(), LOG_DIR, "log_error.txt")


def log_lines(root=None):
    """The log's lines without their CR LF; [] when there is no log."""
    try:
        with open(log_path(root), "rb") as f:
            text = f.read()
    except FileNotFoundError:
        return []
    lines = text.split(b"\r\n")
    if lines[-1] != b"":
        raise AssertionError("the log ends inside a line: %r" % lines[-1])
    return lines[:-1]


def quiet(seconds=0.1):
    """Lets datagrams already on their way reach the receivers."""
    time.sleep(seconds)


def scoring_file(folder):
    """A scoring record with CARS vehicle entries, as the host's `scoring` and `time` take it."""
    data = bytearray(512 + 428 * CARS)
    struct.pack_into("<i", data, 88, CARS)
    path = os.path.join(folder, "scoring.bin")
    with open(path, "wb") as f:
        f.write(data)
    return harness.windows_path(path)


def telemetry_file(folder, lap=7):
    path = os.path.join(folder, "telemetry.bin")
    with open(path, "wb") as f:
        f.write(struct.pack("<ii", 0, lap) + bytes(792))
    return harness.windows_path(path)


def call_times(host, object_id, path, calls=1000, gap_ms=1):
    """Microseconds of each of `calls` scoring updates, `gap_ms` apart, so that they meet the
    sending passes of a second or more."""
    words = host.one("time %d scoring %d %s %d" % (object_id, calls, path, gap_ms),
                     timeout=120).split()
    frequency = int(words[1])
    return [int(t) * 1e6 / frequency for t in words[2:]]


def summary(times):
    ordered = sorted(times)
    return "median %.1f us, 99%% %.1f us, max %.1f us" % (
        statistics.median(ordered), ordered[int(len(ordered) * 0.99)], ordered[-1])


class Faults(unittest.TestCase):
    def setUp(self):
        harness.reset_drive_root(LOG_DIR)
        self.receivers = harness.Receivers(limit=120)
        self.addCleanup(self.receivers.stop)
        self.addCleanup(harness.reset_drive_root, LOG_DIR)
        self.hosts = []

    def tearDown(self):
        for host in self.hosts:
            self.assertEqual(host.close(), 0)

    def host(self, cwd):
        host = harness.Host(cwd=cwd)
        self.hosts.append(host)
        return host

    def started(self, cwd, **preferences):
        """A host working in `cwd` with one started plug-in object; preferences.ini is written
        there first unless `preferences` is None."""
        if preferences.pop("write", True):
            harness.write_preferences(cwd, port=self.receivers.port, **preferences)
        host = self.host(cwd)
        host.load()
        object_id = host.create()
        self.assertEqual(host.one("call %d 6" % object_id), "done")
        return host, object_id

    def stop(self, host, object_id):
        self.assertEqual(host.one("call %d 7" % object_id), "done")
        self.assertEqual(host.one("delete %d" % object_id), "done")
        quiet()

    def assert_record_follows_updates(self, address="127.0.0.2"):
        """The last datagram carries the source tag: the telemetry update ran meanwhile."""
        datagrams = self.receivers.datagrams(address)
        self.assertGreater(len(datagrams), 0, address)
        self.assertEqual(datagrams[-1][:4], struct.pack("<f", 306.0))

    def test_sends_failing_on_every_pass_log_one_line_each_and_the_pass_goes_on(self):
        folder = harness.scratch("failing")
        host, object_id = self.started(folder, ips=(FAILING, "127.0.0.2", FAILING),
                                       second=True, third=True)
        path = scoring_file(folder)
        self.assertEqual(host.one("telemetry %d %s" % (object_id, telemetry_file(folder))),
                         "done")
        failing = call_times(host, object_id, path)
        self.assertTrue(host.one("hammer %d 1000 %d 1" % (object_id, CARS)).startswith("hammered"))
        self.stop(host, object_id)

        lines, sent = log_lines(), self.receivers.datagrams("127.0.0.2")
        # Each pass: a failed send to 1, a datagram to 2, a failed send to 3.
        self.assertEqual(set(lines), {SEND_FAILED})
        self.assertEqual(len(lines), 2 * len(sent))
        self.assertGreater(len(sent), 20)
        self.assertEqual(self.receivers.datagrams("127.0.0.1"), [])
        self.assertEqual(self.receivers.datagrams("127.0.0.3"), [])
        self.assert_record_follows_updates()

        # The same calls beside a sender whose sends all work, for comparison.
        healthy_folder = harness.scratch("healthy")
        healthy_host, healthy_id = self.started(healthy_folder, ips=("127.0.0.1",))
        healthy = call_times(healthy_host, healthy_id, scoring_file(healthy_folder))
        self.stop(healthy_host, healthy_id)
        print("\n%d passes, %d log lines; scoring update with 70 cars beside failing sends: %s;"
              " beside working sends: %s" % (len(sent), len(lines), summary(failing),
                                             summary(healthy)))

    def test_log_drive_root_not_writable(self):
        # Not even root can make a folder in /proc, so a drive whose root is /proc/PID has an
        # unwritable root; its folder "cwd" is the working folder of a helper process, where
        # the preferences lie.
        prefix = os.environ.get("WINEPREFIX")
        if not prefix:
            self.skipTest("needs the test bed's WINEPREFIX")
        folder = harness.scratch("unwritable")
        os.makedirs(os.path.join(folder, "empty"))
        harness.write_preferences(folder, ips=(FAILING, "127.0.0.2"), port=self.receivers.port,
                                  second=True)
        keeper = subprocess.Popen(["sleep", "120"], cwd=folder)
        self.addCleanup(keeper.wait)
        self.addCleanup(keeper.kill)
        drive = os.path.join(prefix, "dosdevices", "b:")
        if os.path.lexists(drive):  # left by a run that was killed
            os.remove(drive)
        os.symlink("/proc/%d" % keeper.pid, drive)
        self.addCleanup(os.remove, drive)

        host = self.host(harness.drive_root())
        host.load()
        for place, sends in (("B:\\cwd", True), ("B:\\cwd\\empty", False)):
            with self.subTest(place=place):
                self.receivers.clear()
                self.assertEqual(host.one("cd " + place), "ok")
                object_id = host.create()
                self.assertEqual(host.one("call %d 6" % object_id), "done")
                hammered = host.one("hammer %d 1200 %d 1" % (object_id, CARS))
                self.assertTrue(hammered.startswith("hammered"))
                self.stop(host, object_id)
                print("\nunwritable root, %s: %d datagrams in 1.2 s"
                      % (place, len(self.receivers.datagrams("127.0.0.2"))))
                if sends:
                    self.assertGreater(len(self.receivers.datagrams("127.0.0.2")), 10)
                    self.assert_record_follows_updates()
                else:
                    self.assertEqual(self.receivers.datagrams("127.0.0.2"), [])
        # Every message was dropped: nothing was made anywhere.
        self.assertEqual(sorted(os.listdir(folder)), ["empty", "preferences.ini"])
        self.assertEqual(os.listdir(os.path.join(folder, "empty")), [])
        self.assertFalse(os.path.exists(os.path.join(harness.drive_root(), LOG_DIR)))

    def test_log_file_held_open_exclusively_by_another_process(self):
        folder = harness.scratch("held")
        host, object_id = self.started(folder, ips=(FAILING, "127.0.0.2"), second=True)
        deadline = time.monotonic() + 10
        while len(log_lines()) < 5 and time.monotonic() < deadline:
            time.sleep(0.02)
        self.assertGreaterEqual(len(log_lines()), 5)

        holder = self.host(harness.drive_root())
        self.assertEqual(holder.one("hold \\%s\\log_error.txt" % LOG_DIR), "held")
        quiet(0.05)  # a pass that opened the file just before may still be writing
        before_lines, before_sent = len(log_lines()), len(self.receivers.datagrams("127.0.0.2"))
        self.assertTrue(host.one("hammer %d 1200 %d 1" % (object_id, CARS)).startswith("hammered"))
        quiet()
        held_lines, held_sent = len(log_lines()), len(self.receivers.datagrams("127.0.0.2"))
        self.assertEqual(holder.one("release"), "done")
        quiet(0.3)
        self.stop(host, object_id)

        lines, sent = log_lines(), self.receivers.datagrams("127.0.0.2")
        print("\nlog held for %d passes: %d lines before, %d while held, %d in all for %d passes"
              % (held_sent - before_sent, before_lines, held_lines - before_lines, len(lines),
                 len(sent)))
        self.assertGreater(held_sent - before_sent, 10)  # sending went on
        self.assertEqual(held_lines, before_lines)  # every message meanwhile was dropped
        self.assertGreater(len(lines), held_lines)  # and the log took messages again after
        self.assertEqual(set(lines), {SEND_FAILED})  # whole lines only
        self.assert_record_follows_updates()

    def test_unreadable_preferences_file(self):
        cases = [
            # (name, what stands in the working folder, held exclusively, sends)
            ("Plugins\\preferences.ini is a folder", ["Plugins/preferences.ini/"], None, False),
            ("the only preferences.ini held by another process", ["preferences.ini"],
             "preferences.ini", False),
            ("Plugins\\preferences.ini held, preferences.ini readable",
             ["Plugins/preferences.ini", "preferences.ini"], "Plugins\\preferences.ini", True),
        ]
        for name, files, held, sends in cases:
            with self.subTest(name):
                harness.reset_drive_root(LOG_DIR)
                self.receivers.clear()
                folder = harness.scratch("unreadable")
                for entry in files:
                    path = os.path.join(folder, entry)
                    if entry.endswith("/"):
                        os.makedirs(path)
                    else:
                        os.makedirs(os.path.dirname(path), exist_ok=True)
                        harness.write_preferences(os.path.dirname(path), ips=("127.0.0.1",),
                                                  port=self.receivers.port)
                holder = None
                if held:
                    holder = harness.Host(cwd=folder)
                    self.addCleanup(holder.close)
                    self.assertEqual(holder.one("hold " + held), "held")
                host, object_id = self.started(folder, write=False)
                self.assertEqual(
                    host.one("telemetry %d %s" % (object_id, telemetry_file(folder))), "done")
                self.assertEqual(host.value("peek %d %d 4" % (object_id, harness.DISPATCH_SIZE)), "00009943")
                quiet(0.2)
                self.stop(host, object_id)
                if holder:
                    self.assertEqual(holder.one("release"), "done")
                    self.assertEqual(holder.close(), 0)
                if sends:
                    self.assertEqual(log_lines(), [])
                    self.assert_record_follows_updates("127.0.0.1")
                else:
                    self.assertEqual(log_lines(), [NOT_FOUND])
                    self.assertEqual(self.receivers.datagrams("127.0.0.1"), [])

    def test_devices_that_never_answer(self):
        # Nobody at 127.0.0.1; a socket at 127.0.0.2 that never reads and has room for almost
        # nothing; a working device at 127.0.0.3.
        self.receivers.stop()
        working = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        working.bind(("127.0.0.3", 0))
        port = working.getsockname()[1]
        deaf = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        deaf.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1)
        deaf.bind(("127.0.0.2", port))
        working.settimeout(0.2)
        for s in (working, deaf):
            self.addCleanup(s.close)

        folder = harness.scratch("silent")
        harness.write_preferences(folder, ips=harness.LOOPBACK_DEVICES, port=port, second=True,
                                  third=True)
        host, object_id = self.started(folder, write=False)
        self.assertTrue(host.one("hammer %d 1000 %d 1" % (object_id, CARS)).startswith("hammered"))
        self.stop(host, object_id)
        received = []
        try:
            while True:
                received.append(working.recv(2000))
        except socket.timeout:
            pass
        print("\n%d datagrams at the working device beside two that never answer"
              % len(received))
        self.assertGreater(len(received), 20)
        self.assertEqual(received[-1][:4], struct.pack("<f", 306.0))
        self.assertEqual(log_lines(), [])  # a send that nobody takes is no failure


if __name__ == "__main__":
    harness.main()
