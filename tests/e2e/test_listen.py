"""corvantis_listen under Wine: it classifies every datagram (a stream of malformed ones
included) without failing, decodes the record at the documented offsets, takes its port from a
preferences file as the plug-in does, and a recording replayed to a second listener arrives
with the same bytes in the same order."""
import os
import random
import re
import socket
import struct
import subprocess
import time
import unittest

import harness

PLUGIN_TAG = struct.pack("<f", 306.0)
LINK_TEST_TAG = struct.pack("<f", 9999.0)


def exe(name):
    return os.path.join(harness.BUILD, name)


class Listener:
    """One corvantis_listen.exe under Wine on a loopback port it chose itself (--port 0), ending
    by itself after --seconds or --count."""

    def __init__(self, *args, port="0", cwd=None):
        command = [harness.WINE, exe("corvantis_listen.exe"), "--quiet"]
        if port is not None:
            command += ["--port", str(port)]
        self.process = subprocess.Popen(command + list(args), cwd=cwd or os.getcwd(),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        first = self.process.stdout.readline().decode("latin-1")
        match = re.match(r"listening on ([\d.]+):(\d+)", first)
        if not match:
            self.process.kill()
            raise AssertionError("listener did not start: %r %r" % (first, self.process.communicate()))
        self.port = int(match.group(2))

    def finish(self, timeout=120):
        """Waits for the listener to end by itself: (exit code, rest of stdout, stderr)."""
        try:
            out, err = self.process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            out, err = self.process.communicate()
            raise AssertionError("listener did not end by itself: %r" % out)
        return self.process.returncode, out.decode("latin-1"), err.decode("latin-1")


def parse_summary(text):
    """The listener's closing lines as numbers: total, rate and the count of each kind."""
    total = re.search(r"received (\d+) datagrams in ([\d.]+) s, ([\d.]+) Hz", text)
    kinds = re.search(r"plug-in (\d+), before first update (\d+), link test (\d+),\r?\n"
                      r"  wrong length (\d+), wrong tag (\d+)", text)
    if not total or not kinds:
        raise AssertionError("no summary in %r" % text)
    names = ("plug-in", "before first update", "link test", "wrong length", "wrong tag")
    summary = dict(zip(names, map(int, kinds.groups())))
    summary["total"] = int(total.group(1))
    summary["rate"] = float(total.group(3))
    return summary


def read_csv(path):
    import csv
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def read_recording(path):
    """(arrival s, sender "a.b.c.d:port", bytes) for each entry of a recording file."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"CORVREC1", data[:8]
    entries, at = [], 8
    while at < len(data):
        micros, a, b, c, d, port, zero, length = struct.unpack_from("<Q4BHHI", data, at)
        at += 20
        entries.append((micros / 1e6, "%d.%d.%d.%d:%d" % (a, b, c, d, port), data[at:at + length]))
        at += length
    return entries


# The gap to the car ahead of the car in each place: the hundredths the record holds and what
# the running order shows (-10.00 s to -0.01 s are unset; lower values wrapped past 327.67 s).
GAPS = {1: (500, "--"), 2: (-25536, "+400.00"), 3: (-69, "--"), 4: (-100, "--"),
        5: (123, "+1.23"), 6: (32767, "+327.67"), 7: (-31072, "+344.64"), 8: (-1000, "--"),
        9: (-1001, "+645.35"), 16: (-1, "--"), 40: (-32768, "+327.68")}


def send_all(port, datagrams, gaps=None):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        for i, data in enumerate(datagrams):
            s.sendto(data, ("127.0.0.1", port))
            time.sleep(gaps[i] if gaps else 0.002)


def record(fields=None):
    """A 1172-byte plug-in record with the given {offset: (format, value)} fields set."""
    data = bytearray(1172)
    data[0:4] = PLUGIN_TAG
    for offset, (fmt, value) in (fields or {}).items():
        struct.pack_into("<" + fmt, data, offset, *(value if isinstance(value, tuple) else (value,)))
    return bytes(data)


def expected_kind(data):
    """The listener's rules, restated: lengths 1172/1500 carry a record (tag 306.0, or 0.0 before
    the first update), 512/1500 the link test (9999.0)."""
    n, tag = len(data), data[:4]
    if n not in (512, 1172, 1500):
        return "wrong length"
    if tag == PLUGIN_TAG:
        return "plug-in" if n != 512 else "wrong length"
    if tag == bytes(4):
        return "before first update" if n != 512 else "wrong length"
    if tag == LINK_TEST_TAG:
        return "link test" if n != 1172 else "wrong length"
    return "wrong tag"


class ListenTest(unittest.TestCase):
    def test_every_datagram_is_classified_and_malformed_ones_are_counted(self):
        rng = random.Random(5)
        stream = [
            b"", b"\x00", PLUGIN_TAG, bytes(511), bytes(513), PLUGIN_TAG + bytes(1167),
            PLUGIN_TAG + bytes(1169), PLUGIN_TAG + bytes(1495), PLUGIN_TAG + bytes(1497),
            bytes(4000), os.urandom(30000),
            PLUGIN_TAG + bytes(508),                     # the plug-in's tag at the test length
            LINK_TEST_TAG + bytes(1168),                 # the link test's tag at the record length
            struct.pack("<f", -0.0) + bytes(1168),       # -0.0 is not the zero tag
            struct.pack("<f", 306.5) + bytes(1168),
            record(), PLUGIN_TAG + bytes(1496), bytes(1172), bytes(1500),
            LINK_TEST_TAG + bytes(508), LINK_TEST_TAG + bytes(1496),
        ]
        for _ in range(60):
            length = rng.choice([0, 3, 511, 512, 1172, 1500, rng.randrange(1, 3000)])
            body = bytes(rng.randrange(256) for _ in range(length))
            if length >= 4 and rng.random() < 0.5:
                body = rng.choice([PLUGIN_TAG, LINK_TEST_TAG, bytes(4)]) + body[4:]
            stream.append(body)
        stream.append(record())  # still alive and decoding after all of it
        kinds = [expected_kind(d) for d in stream]

        listener = Listener("--count", str(len(stream)), "--seconds", "60", "--csv", "all.csv")
        send_all(listener.port, stream)
        code, out, err = listener.finish()
        self.assertEqual(code, 0, err)
        summary = parse_summary(out)
        self.assertEqual(summary["total"], len(stream))
        for kind in set(kinds):
            self.assertEqual(summary[kind], kinds.count(kind), kind)
        rows = read_csv("all.csv")
        self.assertEqual([r["kind"] for r in rows], kinds)
        self.assertEqual([int(r["length"]) for r in rows], [len(d) for d in stream])
        self.assertEqual(rows[-1]["sourceTag"], "306")
        # Malformed lines carry no decoded values.
        self.assertTrue(all(r["sourceTag"] in (None, "") for r, k in zip(rows, kinds)
                            if k in ("wrong length", "wrong tag")))

    def test_once_decodes_fields_at_their_wire_offsets(self):
        data = record({
            4: ("f", 123.5),            # session time
            8: ("i", 7),                # lap number
            16: ("3f", (1.5, -2.0, 3.25)),
            100: ("i", -1),             # reverse gear
            104: ("f", 7000.5),
            136: ("B", 20),             # vehicle count
            200: ("i", 2),              # third sector
            452: ("f", 180.25),         # tyre pressure, rear left
            512 + 3: ("B", 1),          # rear right flat
            584 + 3: ("B", 2),          # place of entry 3
            648 + 2 * 3: ("h", 1234),   # its lap distance
            776 + 2 * 3: ("h", -69),    # its time behind, hundredths
            904 + 4 * 3: ("i", -100),   # its best lap, hundredths
            1160: ("H", 3),
        })
        listener = Listener("--once", "--seconds", "30")
        send_all(listener.port, [bytes(700), data])  # the malformed one is skipped
        code, out, err = listener.finish()
        self.assertEqual(code, 0, err)
        lines = dict(line.split(" = ", 1) for line in out.splitlines() if " = " in line)
        self.assertIn("1172 bytes, plug-in", out)
        cars = lambda name: lines[name].split()
        expected = {
            "sourceTag": "306", "sessionTime": "123.5", "lapNumber": "7",
            "position": "1.5 -2 3.25", "gear": "-1", "engineRpm": "7000.5",
            "vehicleCount": "20", "playerSector": "2", "tyrePressure": "0 0 180.25 0",
            "tyreFlat": "0 0 0 1", "playerIndex": "3",
        }
        for name, value in expected.items():
            self.assertEqual(lines[name], value, name)
        self.assertEqual(cars("place")[3], "2")
        self.assertEqual(cars("lapDistance")[3], "1234")
        self.assertEqual(cars("timeBehindNext")[3], "-69")
        self.assertEqual(cars("bestLapTime")[3], "-100")
        self.assertEqual(len(cars("bestLapTime")), 64)

    def test_port_comes_from_the_preferences_file_as_the_plugin_reads_it(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        folder = harness.scratch("prefs")
        # No ';' after the port: the value keeps its line feed, which atoi ignores.
        with open(os.path.join(folder, "preferences.ini"), "w", newline="") as f:
            f.write("Android_IP1=127.0.0.1;\r\nAndroid_Port=%d\r\n" % port)
        listener = Listener("--count", "1", "--seconds", "30", port=None, cwd=folder)
        self.assertEqual(listener.port, port)
        send_all(port, [record()])
        code, out, err = listener.finish()
        self.assertEqual((code, parse_summary(out)["plug-in"]), (0, 1), err)

    def test_bad_options_and_a_missing_port_are_refused(self):
        empty = harness.scratch("noprefs")
        for args in (["--port", "70000"], ["--seconds", "soon"], ["--frobnicate"], []):
            with self.subTest(args=args):
                run = subprocess.run([harness.WINE, exe("corvantis_listen.exe")] + args, cwd=empty,
                                     stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
                self.assertEqual(run.returncode, 2, run)
                self.assertIn(b"corvantis_listen:", run.stderr)

    def test_the_running_order_keeps_the_players_row_in_view(self):
        layout = subprocess.run([harness.WINE, exe("corvantis_listen.exe"), "--layout"],
                                stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        offsets = {f[3]: int(f[0]) for f in
                   (line.split() for line in layout.stdout.decode("latin-1").splitlines())}
        # (cars, the player's place, the places shown in order; None for the gap line).
        cases = [(20, 3, list(range(1, 11))), (20, 10, list(range(1, 11))),
                 (20, 11, [1, 2, 3, 4, None, 9, 10, 11, 12, 13]),
                 (20, 20, [1, 2, 3, 4, None, 16, 17, 18, 19, 20]),
                 (64, 40, [1, 2, 3, 4, None, 38, 39, 40, 41, 42]), (6, 6, [1, 2, 3, 4, 5, 6])]
        for cars, place, shown in cases:
            with self.subTest(cars=cars, place=place):
                data = bytearray(record({offsets["vehicleCount"]: ("B", cars)}))
                places = [(i + 7) % cars + 1 for i in range(cars)]  # entry order is not place order
                data[offsets["place"]:offsets["place"] + cars] = bytes(places)
                struct.pack_into("<H", data, offsets["playerIndex"], places.index(place))
                for entry, p in enumerate(places):
                    struct.pack_into("<h", data, offsets["timeBehindNext"] + 2 * entry,
                                     GAPS.get(p, (0, ""))[0])
                listener = subprocess.Popen(
                    [harness.WINE, exe("corvantis_listen.exe"), "--port", "0", "--count", "1",
                     "--seconds", "30"],
                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                port = int(re.match(rb"listening on [\d.]+:(\d+)",
                                    listener.stdout.readline()).group(1))
                send_all(port, [bytes(data)])
                out, err = listener.communicate(timeout=60)
                self.assertEqual(listener.returncode, 0, err)
                # The last page drawn, after the last "cursor home".
                text = out.decode("latin-1").replace("\r\n", "\n")
                page = text.split("\x1b[H")[-1].split("\x1b[K\n")
                top = page.index("Running order   entry   lap distance   gap ahead   best lap")
                rows = [line for line in page[top + 1:top + 11] if line]
                self.assertEqual([None if r == "  ..." else int(r[1:5]) for r in rows], shown)
                marked = [int(r[1:5]) for r in rows if r.startswith(">")]
                self.assertEqual(marked, [place])
                # The gap column: none for the leader, none where the simulator set none.
                gaps = {int(r[1:5]): r[1:].split()[4] for r in rows if r != "  ..."}
                self.assertEqual(gaps, {p: GAPS.get(p, (0, "+0.00"))[1] for p in gaps})

    def test_a_replayed_recording_matches_the_original_in_bytes_and_order(self):
        rng = random.Random(11)
        stream = [record({4: ("f", i * 0.5), 104: ("f", 1000.0 + i)}) for i in range(40)]
        stream[10] = bytes(33)  # malformed datagrams are recorded and replayed as well
        stream[20] = LINK_TEST_TAG + bytes(508)
        gaps = [0.025] * 40
        gaps[19] = 0.4  # a pause the replay must keep
        gaps = [g + rng.uniform(0, 0.01) for g in gaps]

        first = Listener("--count", str(len(stream)), "--seconds", "60", "--record", "first.rec")
        send_all(first.port, stream, gaps)
        code, _, err = first.finish()
        self.assertEqual(code, 0, err)
        recorded = read_recording("first.rec")
        self.assertEqual([d for _, _, d in recorded], stream)

        second = Listener("--count", str(len(stream)), "--seconds", "60", "--record", "second.rec")
        replay = subprocess.run(
            [harness.WINE, exe("corvantis_listen.exe"), "--replay", "first.rec", "--to", "127.0.0.1",
             "--port", str(second.port)],
            stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        self.assertEqual(replay.returncode, 0, replay)
        self.assertIn(b"replayed 40 datagrams", replay.stdout)
        code, _, err = second.finish()
        self.assertEqual(code, 0, err)
        replayed = read_recording("second.rec")
        self.assertEqual([d for _, _, d in replayed], stream)

        # The pace is measured and reported, not asserted: wall-clock timing belongs to
        # benchmarks.
        def intervals(entries):
            return [b[0] - a[0] for a, b in zip(entries, entries[1:])]
        original, again = intervals(recorded), intervals(replayed)
        worst = max(abs(a - b) for a, b in zip(original, again))
        print("pace: recorded span %.3f s, replayed span %.3f s, pause %.3f s -> %.3f s, "
              "largest interval difference %.1f ms" % (
                  recorded[-1][0] - recorded[0][0], replayed[-1][0] - replayed[0][0],
                  original[19], again[19], worst * 1000))


if __name__ == "__main__":
    harness.main()
