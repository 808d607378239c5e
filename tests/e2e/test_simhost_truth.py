"""The simulated host's truth for the page's race views, against the datagrams the real plug-in
sent: one busy race (the page.busy_race fixture: record_stream.py --race busy, the field's
paces spread wide) whose datagrams the listener received on loopback, checked against the
host's truth files and the options asked for."""
import bisect
import csv
import json
import math
import os
import struct
import unittest

import harness
from test_listen import read_recording
from test_simhost_untidy import layout

RACE = os.environ.get("CORVANTIS_BUSY_RACE")
SCORING_HZ = 5  # the host's default


class Datagram:
    """The fields of one plug-in record these checks read; car arrays as lists."""

    def __init__(self, data, fields):
        def get(name, fmt, count=1):
            field = fields[name]
            values = [struct.unpack_from("<" + fmt, data, field["offset"] + i * field["elementSize"])[0]
                      for i in range(count)]
            return values if count > 1 else values[0]

        self.time = get("sessionTime", "f")
        self.lap = get("lapNumber", "i")
        self.speed = math.hypot(*get("localVelocity", "f", 3))
        self.fuel = get("fuel", "f")
        self.stops_left = get("scheduledStops", "B")
        self.wear = get("tyreWear", "f", 4)
        self.last_lap = get("playerLastLapTime", "f")
        self.player = get("playerIndex", "H")
        self.cars = get("vehicleCount", "B")
        self.sector_flags = get("sectorFlag", "b", 3)
        self.place = get("place", "B", self.cars)
        self.distance = get("lapDistance", "h", self.cars)


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


class BusyRace(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not RACE:
            raise unittest.SkipTest("CORVANTIS_BUSY_RACE is unset: run through ctest")
        base = os.path.splitext(RACE)[0]
        with open(base + "-race.json", encoding="utf-8") as f:
            race = json.load(f)
        cls.options, cls.track = race["options"], race["track"]
        fields = layout()
        # In the order they came: the recording holds each sender's datagrams in turn.
        entries = sorted(read_recording(RACE), key=lambda entry: entry[0])
        cls.datagrams = [Datagram(data, fields) for _, _, data in entries
                         if len(data) == 1172 and data[:4] == struct.pack("<f", 306.0)]
        # One update for each time the scoring showed, its cars by entry index.
        cls.updates = {}
        for row in read_csv(base + "-cars.csv"):
            cls.updates.setdefault(float(row["time"]), []).append(row)
        cls.times = sorted(cls.updates)
        cls.stops = [{k: (float(v) if v else None) for k, v in row.items()}
                     for row in read_csv(base + "-stops.csv")]
        cls.laps = read_csv(base + "-laps.csv")
        with open(base + "-truth.csv", newline="") as f:
            cls.steps = [{k: float(v) for k, v in row.items() if k != "phase"}
                         for row in csv.DictReader(f)]
        cls.step_times = [s["time"] for s in cls.steps]

    def option(self, name):
        return float(self.options[name])

    def stops_asked(self):
        """(lap, litres or None for a full tank) of each --pit-at."""
        asked = [text.split(":") for text in self.options["--pit-at"]]
        return [(int(a[0]), float(a[1]) if len(a) > 1 else None) for a in asked]

    def fuel_at(self, time):
        """The truth's litres in the tank at the step nearest `time`."""
        i = bisect.bisect_left(self.step_times, time)
        return self.steps[min(i, len(self.steps) - 1)]["fuel"]

    def update_shown(self, datagram):
        """The truth's cars of the scoring update a datagram shows, or None before the first."""
        i = bisect.bisect_left(self.times, datagram.time - 0.001)
        if i < len(self.times) and abs(self.times[i] - datagram.time) < 0.001:
            return self.updates[self.times[i]]
        return None

    def laps_ahead_of_player(self, cars):
        """Each other car's laps ahead of the player (negative: behind), fractions included."""
        def along(row):
            return int(row["lap"]) + float(row["lap_distance"]) / self.track
        player = next(row for row in cars if row["player"] == "1")
        return [along(row) - along(player) for row in cars if row["player"] == "0"]

    def test_every_car_is_in_every_scoring_update_as_the_datagrams_show_it(self):
        seconds = float(self.times[-1] - self.times[0])
        self.assertGreater(len(self.times), 0.95 * seconds * SCORING_HZ)
        for time in self.times:
            cars = self.updates[time]
            self.assertEqual([int(row["car"]) for row in cars], list(range(len(cars))), time)
            self.assertEqual([row["name"] for row in cars], ["#%d" % i for i in range(len(cars))])
            self.assertEqual(sorted(int(row["place"]) for row in cars), list(range(1, len(cars) + 1)))
            self.assertEqual(sum(row["player"] == "1" for row in cars), 1)
        shown = set()
        for d in self.datagrams:
            cars = self.update_shown(d)
            if cars is None:
                continue
            shown.add(d.time)
            self.assertEqual(d.cars, len(cars))
            self.assertEqual(cars[d.player]["player"], "1")
            self.assertEqual(d.place, [int(row["place"]) for row in cars], d.time)
            # The record truncates the scoring's distance to whole metres.
            for metres, row in zip(d.distance, cars):
                self.assertTrue(-0.002 < float(row["lap_distance"]) - metres < 1.002, (d.time, row))
        self.assertGreater(len(shown), 0.95 * len(self.times))

    def test_the_lap_number_steps_where_the_scoring_distance_wraps(self):
        previous = self.updates[self.times[0]]
        for time in self.times[1:]:
            cars = self.updates[time]
            for before, now in zip(previous, cars):
                wrapped = float(now["lap_distance"]) < float(before["lap_distance"]) - self.track / 2
                self.assertEqual(int(now["lap"]) - int(before["lap"]), int(wrapped), (before, now))
            previous = cars
        # The player's is the telemetry's lap number, away from the line.
        checked = 0
        for d in self.datagrams:
            cars = self.update_shown(d)
            if cars and 50 < d.distance[d.player] < self.track - 50:
                self.assertEqual(d.lap, int(cars[d.player]["lap"]), d.time)
                checked += 1
        self.assertGreater(checked, 1000)

    def test_cars_lap_the_player_and_the_player_laps_cars(self):
        first = self.laps_ahead_of_player(self.updates[self.times[0]])
        self.assertLess(max(abs(ahead) for ahead in first), 1)
        ahead = [self.laps_ahead_of_player(self.updates[time]) for time in self.times]
        self.assertGreater(max(max(cars) for cars in ahead), 1)
        self.assertLess(min(min(cars) for cars in ahead), -1)

    def test_a_local_yellow_shows_in_its_sector_over_its_window_only(self):
        at, seconds = self.option("--sector-yellow-at"), self.option("--sector-yellow-seconds")
        sector = int(self.option("--sector"))
        yellow = [s for s in self.steps if s["sector_yellow"] != 0]
        self.assertEqual({s["sector_yellow"] for s in yellow}, {sector})
        self.assertAlmostEqual(yellow[0]["time"], at, delta=0.0041)
        self.assertAlmostEqual(yellow[-1]["time"], at + seconds, delta=0.0041)
        # Every step inside the window (the clock adds up 4 ms steps, so a step at either edge
        # may fall on its either side).
        inside = [s for s in self.steps if at + 0.002 < s["time"] < at + seconds - 0.002]
        self.assertEqual([s for s in inside if s["sector_yellow"] == 0], [])
        self.assertLessEqual(len(yellow) - len(inside), 2)
        shown = []
        for d in self.datagrams:
            if self.update_shown(d) is None or min(abs(d.time - at), abs(d.time - at - seconds)) < 0.001:
                continue
            out = at <= d.time < at + seconds
            self.assertEqual(d.sector_flags, [int(out and i == sector) for i in (1, 2, 3)], d.time)
            if out:
                shown.append(d.time)
        # Shown from the first scoring update in the window to the last.
        self.assertLess(shown[0] - at, 1 / SCORING_HZ + 0.05)
        self.assertLess(at + seconds - shown[-1], 1 / SCORING_HZ + 0.05)

    def test_stops_on_the_laps_asked_with_the_fuel_asked_at_the_lane_limit(self):
        asked = self.stops_asked()
        limit = self.option("--pit-speed-limit") / 3.6
        self.assertEqual([(int(s["car"]), int(s["lap"])) for s in self.stops],
                         [(1, lap) for lap, _ in asked])
        for stop, (lap, litres) in zip(self.stops, asked):
            with self.subTest(lap=lap):
                entered, stopped, left, exit = (stop[k] for k in ("entered", "stopped", "left", "exit"))
                self.assertTrue(entered < stopped < left < exit, stop)
                added = stop["fuel_added"]
                if litres is None:  # to the brim, less a few seconds at idle
                    self.assertAlmostEqual(self.fuel_at(left), 100, delta=0.01)
                else:
                    self.assertAlmostEqual(added, litres, delta=1e-4)
                self.assertAlmostEqual(self.fuel_at(left) - self.fuel_at(stopped), added, delta=0.01)
                self.assertAlmostEqual(left - stopped, max(5, added / 4), delta=0.009)
                self.assertTrue(left - stopped < stop["lost"] < exit - entered, stop)
                # The datagrams: the fuel went in, the car stood, and kept to the limit in the lane.
                before = [d.fuel for d in self.datagrams if entered - 1 < d.time < entered]
                after = [d.fuel for d in self.datagrams if left + 0.5 < d.time < exit]
                self.assertAlmostEqual(after[0] - before[-1], added, delta=0.2)
                standing = [d.speed for d in self.datagrams if stopped + 0.3 < d.time < left - 0.3]
                self.assertGreater(len(standing), 100)
                self.assertEqual(set(standing), {0})
                # The telemetry in a datagram is up to a scoring period newer than its time.
                lane = [d.speed for d in self.datagrams
                        if entered + 6 < d.time < stopped or left < d.time < exit - 0.3]
                self.assertLess(max(lane), limit + 0.05)
                self.assertGreater(max(lane), limit - 0.5)
        stood = [int(lap["lap"]) for lap in self.laps if lap["pit"] == "1"]
        self.assertEqual(stood, [lap for lap, _ in asked])

    def test_the_player_is_in_the_pits_from_the_lane_entry_to_its_exit(self):
        windows = [(s["entered"], s["exit"]) for s in self.stops]
        checked = 0
        for time in self.times:
            if any(abs(time - moment) < 0.005 for window in windows for moment in window):
                continue
            player = next(row for row in self.updates[time] if row["player"] == "1")
            inside = any(a <= time < b for a, b in windows)
            self.assertEqual(player["in_pits"], "1" if inside else "0", time)
            checked += inside
        self.assertGreater(checked, 20 * SCORING_HZ)
        others = {row["in_pits"] for cars in self.updates.values() for row in cars
                  if row["player"] == "0"}
        self.assertEqual(others, {"0"})

    def test_new_tyres_and_one_stop_fewer_scheduled_at_each_stop(self):
        moments = [t for stop in self.stops for t in (stop["stopped"], stop["exit"])]
        stints = [[d for d in self.datagrams if a + 0.3 < d.time < b - 0.3]
                  for a, b in zip([0] + moments, moments + [1e9])]
        # Each stretch: before the first stop, at the box, out to the exit, ... after the last.
        for i, stint in enumerate(stints):
            wear = [max(d.wear) for d in stint]
            self.assertEqual(wear, sorted(wear), i)  # tyres only wear, until new ones go on
            self.assertEqual({d.stops_left for d in stint}, {len(self.stops) - i // 2}, i)
            if i % 2:  # at the box or later: new ones
                self.assertLess(wear[0], 1e-4)
            if 0 < i < len(stints) - 1 and i % 2 == 0:
                self.assertGreater(wear[-1], wear[0] + 1e-3)

    def test_the_pace_falls_lap_by_lap_over_a_stint_and_comes_back_with_new_tyres(self):
        loss = self.option("--pace-loss")
        for a, b in zip(self.laps, self.laps[1:]):
            self.assertEqual(int(b["tyre_laps"]), 0 if a["pit"] == "1" else int(a["tyre_laps"]) + 1, b)
        for lap in self.laps:
            self.assertAlmostEqual(float(lap["pace_loss"]), loss * int(lap["tyre_laps"]), delta=1e-4)
        # Laps driven at the pace alone (the run may have joined them): each as long as the
        # clean lap and its loss, give or take the 1 % of pace a lap may lose by chance.
        driven = [lap for lap in self.laps if lap["end"] == "line" and not any(
            lap[k] == "1" for k in ("first", "out", "pit", "spin", "yellow"))]
        clean = [float(lap["time"]) - float(lap["pace_loss"]) for lap in driven]
        self.assertLess(max(clean) - min(clean), 0.45, driven)
        slower = [(a, b) for a, b in zip(driven, driven[1:])
                  if int(b["tyre_laps"]) == int(a["tyre_laps"]) + 1]
        self.assertGreaterEqual(len(slower), 2)
        for a, b in slower:
            self.assertAlmostEqual(float(b["time"]) - float(a["time"]), loss, delta=0.45)
        # After the first stop, a lap on fresher tyres than the last before it: faster.
        stop = float(self.stops[0]["entered"])
        before = [lap for lap in driven if float(lap["start"]) < stop][-1]
        after = [lap for lap in driven if float(lap["start"]) > stop][0]
        self.assertLess(int(after["tyre_laps"]), int(before["tyre_laps"]))
        self.assertLess(float(after["time"]), float(before["time"]) - loss)
        # The datagrams give the page these lap times.
        for lap in driven:
            end = float(lap["start"]) + float(lap["time"])
            shown = [d.last_lap for d in self.datagrams if end + 0.5 < d.time < end + 5]
            self.assertTrue(shown, lap)
            # As a float, against the truth's four decimals.
            self.assertEqual(len(set(shown)), 1, lap)
            self.assertAlmostEqual(shown[0], float(lap["time"]), delta=6e-5, msg=lap)


if __name__ == "__main__":
    harness.main()
