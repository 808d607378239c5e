"""The whole road at the desk: corvantis_simhost loads the real CorvantisPlugin.dll and drives
it through a race while corvantis_listen receives the plug-in's datagrams on loopback. The
listener decodes plausible, changing values, in the order the plug-in sent them."""
import math
import os
import statistics
import subprocess
import unittest

import harness
from test_listen import Listener, exe, parse_summary, read_csv

CARS = 12
TRACK = 3600


class SimulatedSession(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.reset_drive_root("ri1_plugins_out")
        listener = Listener("--seconds", "10", "--csv", "session.csv")
        plugin_dir = harness.scratch("plugin")
        harness.write_preferences(plugin_dir, port=listener.port)
        cls.simhost = subprocess.run(
            [harness.WINE, exe("corvantis_simhost.exe"), "--dll", harness.windows_path(harness.dll_path()),
             "--workdir", "plugin", "--cars", str(CARS), "--seconds", "6", "--seed", "7",
             "--start-at", "20", "--track-length", str(TRACK)],
            stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
        cls.listen_code, cls.listen_out, cls.listen_err = listener.finish()
        cls.rows = read_csv("session.csv")
        cls.records = [r for r in cls.rows if r["kind"] == "plug-in"]

    def column(self, name, rows=None):
        return [float(r[name]) for r in (rows or self.records)]

    def test_both_programs_end_by_themselves_and_the_plugin_logs_nothing(self):
        self.assertEqual(self.simhost.returncode, 0, self.simhost)
        out = self.simhost.stdout.decode("latin-1")
        self.assertIn('"CorvantisPlugin - 2015.01.08", version 1', out)
        # The slots ran on a thread at Direct3D's single precision, and left its word alone.
        self.assertIn("x87 control word 0x007F", out)
        self.assertIn("plug-in shut down, destroyed, freed and unloaded", out)
        self.assertEqual(self.listen_code, 0, self.listen_err)
        self.assertFalse(os.path.exists(os.path.join(harness.drive_root(), "ri1_plugins_out")))

    def test_every_datagram_is_the_plugins_record_tagged_306(self):
        summary = parse_summary(self.listen_out)
        self.assertEqual(summary["wrong length"] + summary["wrong tag"] + summary["link test"], 0)
        self.assertGreater(len(self.records), 100)
        self.assertEqual({r["length"] for r in self.rows}, {"1172"})
        self.assertEqual(set(self.column("sourceTag")), {306.0})

    def test_datagrams_arrive_in_order_and_never_go_back_in_time(self):
        # The pace itself is measured by the bench, not asserted here; printed for the log.
        rate = parse_summary(self.listen_out)["rate"]
        arrivals = self.column("arrival_s")
        gap = statistics.median(b - a for a, b in zip(arrivals, arrivals[1:]))
        print("rate %.1f Hz, median gap %.1f ms" % (rate, gap * 1000))
        self.assertEqual(arrivals, sorted(arrivals))
        # Each datagram is a whole record copied after the one before: the session clock it
        # carries never runs backwards.
        times = self.column("sessionTime")
        self.assertEqual(times, sorted(times))
        self.assertGreater(len(set(times)), 10)

    def test_the_players_car_moves_on_round_the_lap(self):
        player = int(self.records[-1]["playerIndex"])
        self.assertTrue(0 <= player < CARS)
        distance = self.column("lapDistance_%d" % player)
        covered, wraps = 0.0, 0
        for a, b in zip(distance, distance[1:]):
            if b < a - TRACK / 2:
                wraps += 1
                b += TRACK
            self.assertGreaterEqual(b, a)
            covered += b - a
        self.assertGreater(covered, 150)  # six seconds at racing speed
        times = self.column("sessionTime")
        self.assertTrue(20 <= times[0] < times[-1] <= 27, (times[0], times[-1]))
        self.assertTrue(set(self.column("playerSector")) <= {0, 1, 2})

    def test_engine_inputs_and_wheels_look_like_a_car_being_driven(self):
        rpm = self.column("engineRpm")
        self.assertGreater(len(set(rpm)), 20)
        self.assertTrue(all(1000 <= v <= m for v, m in zip(rpm, self.column("engineMaxRpm"))))
        self.assertTrue(set(self.column("gear")) <= set(range(1, 7)))
        speeds = [math.sqrt(x * x + y * y + z * z) for x, y, z in zip(
            self.column("localVelocity_x"), self.column("localVelocity_y"),
            self.column("localVelocity_z"))]
        self.assertTrue(all(5 < v < 90 for v in speeds), (min(speeds), max(speeds)))
        self.assertGreater(max(speeds) - min(speeds), 1)
        for pedal in ("unfilteredThrottle", "unfilteredBrake", "unfilteredClutch"):
            self.assertTrue(all(0 <= v <= 1 for v in self.column(pedal)), pedal)
        fuel = self.column("fuel")
        self.assertLess(fuel[-1], fuel[0])
        for wheel in ("fl", "fr", "rl", "rr"):
            for name, low, high in (("tyreTemperatureCentre", 20, 150), ("tyrePressure", 100, 250),
                                    ("tyreWear", 0, 1), ("brakeTemperature", 15, 1000),
                                    ("tyreLoad", 0, 20000)):
                values = self.column("%s_%s" % (name, wheel))
                self.assertTrue(all(low <= v <= high for v in values), (name, wheel))
        water = self.column("engineWaterTemperature")
        self.assertTrue(all(60 < v < 120 for v in water))

    def test_the_field_has_places_gaps_and_best_laps(self):
        last = self.records[-1]
        self.assertEqual(int(last["vehicleCount"]), CARS)
        self.assertEqual(float(last["lapLength"]), TRACK)
        places = sorted(int(last["place_%d" % i]) for i in range(CARS))
        self.assertEqual(places, list(range(1, CARS + 1)))
        self.assertEqual({last["place_%d" % i] for i in range(CARS, 64)}, {"0"})
        leader = next(i for i in range(CARS) if last["place_%d" % i] == "1")
        self.assertEqual(int(last["timeBehindNext_%d" % leader]), 0)
        behind = [int(last["timeBehindNext_%d" % i]) for i in range(CARS) if i != leader]
        self.assertTrue(all(0 <= g < 3000 for g in behind) and any(g > 0 for g in behind))
        # Twenty seconds in, nobody has finished a lap yet: best laps read -1.0 s.
        self.assertEqual({int(last["bestLapTime_%d" % i]) for i in range(CARS)}, {-100})
        self.assertEqual(int(last["gamePhase"]), 5)


if __name__ == "__main__":
    harness.main()
