"""The simulated host's untidiness, each option against what it says: one untidy race (the
page.untidy_race fixture: record_stream.py --race untidy, the real plug-in driven by
corvantis_simhost with a longer line, a pause, a spin, scoring held back and late, a return to
the garage) whose datagrams the listener received on loopback, checked against the host's truth
(--truth, --truth-laps) and the options asked for."""
import csv
import json
import math
import os
import struct
import unittest

import harness
from test_listen import read_recording

RACE = os.environ.get("CORVANTIS_UNTIDY_RACE")
SCORING_PERIOD = 0.2  # s: the host's default 5 Hz
ENGINE_LIMIT = {"1": 8800.0, "2": 9400.0}  # rpm: the first car's and the garage's new one


def layout():
    with open(os.path.join(harness.BUILD, "generated", "record_layout.json"), encoding="utf-8") as f:
        return {field["name"]: field for field in json.load(f)["fields"]}


class Datagram:
    """The fields of one plug-in record these checks read."""

    def __init__(self, arrival, data, fields, player=None):
        def one(name, fmt, i=0):
            field = fields[name]
            return struct.unpack_from("<" + fmt, data, field["offset"] + i * field["elementSize"])[0]

        self.arrival = arrival
        self.data = data
        self.time = one("sessionTime", "f")
        self.lap = one("lapNumber", "i")
        self.position = struct.unpack_from("<3f", data, fields["position"]["offset"])
        self.speed = math.hypot(*struct.unpack_from("<3f", data, fields["localVelocity"]["offset"]))
        self.fuel = one("fuel", "f")
        self.max_rpm = one("engineMaxRpm", "f")
        self.player = one("playerIndex", "H")
        self.distance = one("lapDistance", "h", self.player)


def runs(items, same):
    """Maximal runs of consecutive items for which same(a, b) holds: lists of items."""
    out, current = [], []
    for item in items:
        if current and same(current[-1], item):
            current.append(item)
        else:
            if current:
                out.append(current)
            current = [item]
    if current:
        out.append(current)
    return out


class UntidyRace(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not RACE:
            raise unittest.SkipTest("CORVANTIS_UNTIDY_RACE is unset: run through ctest")
        base = os.path.splitext(RACE)[0]
        with open(base + "-race.json", encoding="utf-8") as f:
            race = json.load(f)
        cls.options, cls.track = race["options"], race["track"]
        fields = layout()
        cls.datagrams = [Datagram(arrival, data, fields) for arrival, _, data in read_recording(RACE)
                         if len(data) == 1172 and data[:4] == struct.pack("<f", 306.0)]
        with open(base + "-truth.csv", newline="") as f:
            cls.steps = [{k: (v if k == "phase" else float(v)) for k, v in row.items()}
                         for row in csv.DictReader(f)]
        with open(base + "-laps.csv", newline="") as f:
            cls.laps = list(csv.DictReader(f))

    def option(self, name):
        return float(self.options[name])

    def test_the_truth_covers_the_run_and_each_lap_once(self):
        self.assertGreater(len(self.datagrams), 5000)
        times = [s["time"] for s in self.steps]
        self.assertEqual(times, sorted(times))
        self.assertAlmostEqual(times[0], self.option("--start-at"), delta=0.01)
        # Every step 4 ms on the session clock; the pause is a jump of the run's clock only.
        self.assertLess(max(b - a for a, b in zip(times, times[1:])), 0.00415)
        keys = [(lap["car"], lap["lap"]) for lap in self.laps]
        self.assertEqual(len(keys), len(set(keys)))
        for lap in self.laps:
            with self.subTest(lap=lap):
                clean = lap["end"] == "line" and not any(lap[k] == "1" for k in (
                    "joined", "first", "out", "pit", "spin", "yellow"))
                self.assertEqual(lap["clean"], "1" if clean else "0")

    def test_the_line_is_longer_than_the_lap_by_the_share_asked(self):
        excess = self.option("--line-excess") / 100
        # The truth's lap: the telemetry's speed integrated over it, whatever happened in it.
        whole = [lap for lap in self.laps if lap["end"] == "line" and lap["joined"] == "0"]
        self.assertGreaterEqual(len(whole), 4)
        for lap in whole:
            self.assertAlmostEqual(float(lap["line"]) / self.track, 1 + excess, delta=0.001, msg=lap)
        # The datagrams' speed on the arrival clock, over laps with no pause or stop in them.
        checked = 0
        for lap in self.laps:
            if lap["clean"] != "1" or lap["pause"] == "1" or lap["stall"] == "1":
                continue
            shown = [d for d in self.datagrams if d.lap == int(lap["lap"]) and
                     d.max_rpm == ENGINE_LIMIT[lap["car"]]]
            covered = sum((b.arrival - a.arrival) * (a.speed + b.speed) / 2
                          for a, b in zip(shown, shown[1:]))
            self.assertAlmostEqual(covered / self.track, 1 + excess, delta=0.006, msg=lap)
            # The scoring's lap distance still runs along the track, to the lap's length.
            self.assertGreater(max(d.distance for d in shown), self.track - 40)
            self.assertLessEqual(max(d.distance for d in shown), self.track)
            checked += 1
        self.assertGreaterEqual(checked, 2)

    def test_a_pause_repeats_the_last_record_and_stops_the_session_clock(self):
        at, seconds = self.option("--pause-at"), self.option("--pause-seconds")
        same = max(runs(self.datagrams, lambda a, b: a.data == b.data), key=len)
        held = same[-1].arrival - same[0].arrival
        self.assertGreater(held, seconds - 0.1)
        self.assertLess(held, seconds + 0.2)
        self.assertTrue(at - 0.3 < same[0].time <= at, same[0].time)
        after = self.datagrams[self.datagrams.index(same[-1]) + 1:]
        resumed = next(d for d in after if d.time != same[0].time)
        self.assertLess(resumed.time, at + 0.3)  # the clock went on from where it stood
        # The truth: the run's clock jumps by the pause at that moment, the session's does not.
        jumps = [(a, b) for a, b in zip(self.steps, self.steps[1:])
                 if (b["run"] - a["run"]) - (b["time"] - a["time"]) > 1e-3]
        self.assertEqual(len(jumps), 1)
        a, b = jumps[0]
        self.assertAlmostEqual(a["time"], at, delta=0.0041)
        self.assertAlmostEqual(b["run"] - a["run"] - (b["time"] - a["time"]), seconds, delta=1e-3)
        paused = [lap for lap in self.laps if lap["pause"] == "1"]
        self.assertEqual(len(paused), 1)
        self.assertTrue(float(paused[0]["start"]) <= at <= float(paused[0]["start"]) + float(paused[0]["time"]))

    def test_a_spin_stands_the_car_on_the_track_then_it_drives_on(self):
        at, seconds = self.option("--spin-at"), self.option("--spin-seconds")
        spin = [s for s in self.steps if s["phase"] == "spin"]
        self.assertGreater(spin[0]["time"], at - 0.01)
        standing = [s for s in spin if s["speed"] == 0]
        self.assertAlmostEqual(standing[-1]["time"] - standing[0]["time"], seconds, delta=0.01)
        self.assertEqual(len({s["lap_distance"] for s in standing}), 1)
        where = standing[0]["lap_distance"]
        self.assertTrue(0.08 * self.track < where < 0.86 * self.track, where)  # not in the pit lane
        # The datagrams: speed 0 for as long, the scoring's lap distance standing where the truth says.
        stopped = max(runs(self.datagrams, lambda a, b: a.speed == 0 and b.speed == 0 and
                           a.max_rpm == b.max_rpm == 8800), key=len)
        self.assertGreater(stopped[-1].arrival - stopped[0].arrival, seconds - 0.15)
        settled = [d for d in stopped if d.time > standing[0]["time"] + 0.25]
        self.assertEqual({d.distance for d in settled}, {int(where)})
        after = self.datagrams[self.datagrams.index(stopped[-1]) + 1]
        self.assertGreater(after.speed, 0)
        spun = [lap for lap in self.laps if lap["spin"] == "1"]
        self.assertEqual([(lap["pit"], lap["clean"]) for lap in spun], [("0", "0")])

    def test_the_garage_gives_a_new_car_whose_laps_count_from_zero(self):
        at, seconds = self.option("--garage-at"), self.option("--garage-seconds")
        i = next(i for i, d in enumerate(self.datagrams) if d.max_rpm != 8800)
        before, moved = self.datagrams[i - 1], self.datagrams[i]
        self.assertGreaterEqual(before.lap, 1)
        self.assertEqual((moved.lap, moved.max_rpm, moved.speed), (0, 9400, 0))
        self.assertAlmostEqual(moved.fuel, 45, delta=0.01)
        self.assertGreater(moved.time, at - 0.3)
        # Standing in the garage, at the pit box: nothing moves, the scoring puts it at 96 %.
        garage = [d for d in self.datagrams[i:] if d.lap == 0]
        standing = [d for d in garage if d.speed == 0]
        self.assertGreater(standing[-1].arrival - standing[0].arrival, seconds - 0.15)
        self.assertEqual(len({d.position for d in standing}), 1)
        # Its engine runs from the step it drives off, still at 0 m/s: the last record may show it.
        self.assertEqual(len({d.fuel for d in standing[:-1]}), 1)
        self.assertEqual({d.distance for d in standing if d.time > moved.time + 0.25},
                         {int(0.96 * self.track)})
        self.assertGreater(max(d.lap for d in self.datagrams[i:]), 2)  # it laps again
        cars = [(lap["car"], lap["lap"], lap["end"], lap["first"], lap["out"]) for lap in self.laps]
        ended = [c for c in cars if c[2] == "garage"]
        self.assertEqual(len(ended), 1)
        self.assertEqual(cars[cars.index(ended[0]) + 1], ("2", "1", "line", "1", "1"))

    def test_scoring_held_back_then_given_in_a_burst_and_late_by_chance(self):
        at, seconds = self.option("--scoring-burst-at"), self.option("--scoring-burst-seconds")
        pause = self.option("--pause-at")
        changes = [d for a, d in zip(self.datagrams, self.datagrams[1:]) if d.time != a.time]
        gaps = [(b.arrival - a.arrival, a, b) for a, b in zip(changes, changes[1:])
                if abs(a.time - pause) > 0.5]
        longest, a, b = max(gaps, key=lambda g: g[0])
        self.assertGreater(longest, seconds - 0.05)
        self.assertLess(longest, seconds + SCORING_PERIOD + 0.1)
        self.assertTrue(at - 0.3 < a.time <= at, a.time)
        # The held updates come after it, each showing the moment it was made, not the moment
        # it came: one of them at least reaches a datagram before the next update on time.
        self.assertTrue(at < b.time < at + seconds, b.time)
        others = sorted(g[0] for g in gaps if g[1] is not a)
        jitter = self.option("--scoring-jitter") / 1000
        self.assertLess(others[-1], SCORING_PERIOD + jitter + 0.25)
        # Late by chance: the time between updates spreads over the jitter (uniform: a standard
        # deviation of jitter / sqrt(6) between two), not the period's alone.
        steps = [b.time - a.time for a, b in zip(changes, changes[1:])
                 if abs(a.time - pause) > 0.5 and not at - 0.5 < a.time < at + seconds + 0.5]
        mean = sum(steps) / len(steps)
        deviation = math.sqrt(sum((v - mean) ** 2 for v in steps) / len(steps))
        self.assertAlmostEqual(mean, SCORING_PERIOD, delta=0.02)
        self.assertGreater(deviation, 0.25 * jitter)
        stalled = [lap for lap in self.laps if lap["stall"] == "1"]
        self.assertEqual(len(stalled), 1)
        self.assertEqual(stalled[0]["clean"], "1")


if __name__ == "__main__":
    harness.main()
