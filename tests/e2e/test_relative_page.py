"""The relative in a real browser (Debian's Chromium through Selenium), against the simulated
host's truth: the real plug-in, driven by the host round a 1000 m track from the grid with the
field's paces spread wide (the fastest cars lap the player, the player laps the slowest), sends
to corvantis_web.exe, whose page shows the Relative view. At every scoring update the page's
seven rows are read from the DOM as they change (its data-time says which update they come
from) and compared with the host's truth of that update (--truth-cars: every car's lap,
distance into it and place): the cars in order on track, the gaps against the time the player
needs at its reference lap's pace (from the host's own trace of that lap, --truth), the marks
of cars a lap or more up or down. A picture of the relative goes to the scratch folder."""
import bisect
import csv
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import harness
from page_support import chromium
from test_listen import exe
from web_bridge import WebBridge, wait_until

TRACK = 1000
SECONDS = 100      # the grid, then three laps and more: the fastest laps the player in the last
CARS = 10
PACE_SPREAD = 40   # per cent either way of the player's pace
GAP_WITHIN = 0.2   # s
CLOSE = 2          # m: whole metres of scoring, so cars this close may read either way round

# Every change of the relative, read as the driver sees it: each row's car, place, mark and gap
# (their data-value), the update's session time and the lap the page compares with.
WATCH = """
window.relativeLog = [];
const panel = document.getElementById('relative');
const value = (tr, column) => tr.querySelector('[data-field$=".' + column + '"]').dataset.value;
new MutationObserver(() => {
  const rows = [...panel.querySelectorAll('#relative-rows tr')].map((tr) =>
      ['car', 'place', 'laps', 'gap'].map((column) => value(tr, column)));
  window.relativeLog.push({ time: panel.dataset.time, reference: window.corvantis.race.referenceLap, rows });
}).observe(panel, { attributes: true, attributeFilter: ['data-time'] });
"""
# Something worth a picture: a car marked a lap up or down, and the gaps known.
MARKED = """
const rows = [...document.querySelectorAll('#relative-rows tr')];
return rows.some((tr) => tr.dataset.laps !== '') &&
       rows.some((tr) => tr.querySelector('[data-field$=".gap"]').dataset.value !== '');
"""

PICTURES = os.environ.get("CORVANTIS_RELATIVE_PICTURES", ".")


def on_track(delta):
    """A gap along the track on [-L/2, L/2): + ahead."""
    return delta - ((delta / TRACK + 0.5) // 1) * TRACK


class ReferenceLap:
    """The player's own time into one lap at each metre of it, from the host's 4 ms steps."""

    def __init__(self, steps, laps, number):
        lap = next(l for l in laps if l["car"] == "1" and int(l["lap"]) == number)
        start, self.time = float(lap["start"]), float(lap["time"])
        points = sorted((float(s["lap_distance"]), float(s["time"]) - start) for s in steps
                        if s["car"] == "1" and int(s["lap"]) == number)
        self.distances = [d for d, _ in points]
        self.times = [t for _, t in points]

    def at(self, metres):
        """s into the lap at `metres`, which may lie in the next lap."""
        if metres >= TRACK:
            return self.time + self.at(metres - TRACK)
        i = min(max(bisect.bisect_left(self.distances, metres), 1), len(self.distances) - 1)
        d0, d1, t0, t1 = self.distances[i - 1], self.distances[i], self.times[i - 1], self.times[i]
        return t0 + (metres - d0) * (t1 - t0) / (d1 - d0)

    def span(self, start, metres):
        return self.at(start + metres) - self.at(start)


def read_csv(path):
    with open(path, newline="", encoding="utf-8") as f:
        return list(csv.DictReader(f))


class Update:
    """One scoring update of the truth: every car's (lap, distance, place), the player's entry."""

    def __init__(self, rows):
        self.time = float(rows[0]["time"])
        self.cars = {int(r["car"]): (int(r["lap"]), float(r["lap_distance"]), int(r["place"])) for r in rows}
        self.player = next(int(r["car"]) for r in rows if r["player"] == "1")

    def gap(self, car):
        """m on track from the player to the car, + ahead."""
        return on_track(self.cars[car][1] - self.cars[self.player][1])

    def laps_up(self, car):
        """+1 when the car is a lap or more up on the player, -1 down, 0 on its lap."""
        (lap, metres, _), (my_lap, my_metres, _) = self.cars[car], self.cars[self.player]
        covered = (lap - my_lap) * TRACK + metres - my_metres
        laps = round((covered - self.gap(car)) / TRACK)
        return (laps > 0) - (laps < 0)

    def relative(self):
        """The cars from the farthest ahead to the farthest behind, three each way, the player's
        in the middle; None when two of them (or one and half a lap) are too close to tell."""
        others = sorted((self.gap(c), c) for c in self.cars if c != self.player)
        gaps = sorted([0] + [g for g, _ in others])
        if any(b - a < CLOSE for a, b in zip(gaps, gaps[1:])) or any(TRACK / 2 - abs(g) < CLOSE for g in gaps):
            return None
        ahead = [c for g, c in others if g > 0][:3]
        behind = [c for g, c in reversed(others) if g < 0][:3]
        return list(reversed(ahead)) + [self.player] + behind

    def reference_gap(self, car, lap):
        me, it, d = self.cars[self.player][1], self.cars[car][1], self.gap(car)
        return lap.span(me, d) if d >= 0 else -lap.span(it, -d)


class RelativePage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.reset_drive_root("ri1_plugins_out")
        cls.temp = tempfile.mkdtemp(prefix="corvantis-relative-")  # Chromium's own, see chromium()
        cls.bridge = WebBridge(harness.BUILD)
        plugin_dir = harness.scratch("plugin")
        harness.write_preferences(plugin_dir, port=cls.bridge.udp_port)
        # A phone held upright, the relative alone.
        cls.browser = chromium(412, 915, user_data=os.path.join(cls.temp, "live"))
        cls.browser.get(cls.bridge.url + "?view=relative")
        wait_until(lambda: cls.browser.execute_script("return document.body.dataset.view") == "relative")
        cls.browser.execute_script(WATCH)
        truth = {name: os.path.abspath("relative-%s.csv" % name) for name in ("steps", "laps", "cars")}
        host = subprocess.Popen(
            [harness.WINE, exe("corvantis_simhost.exe"), "--dll", harness.windows_path(harness.dll_path()),
             "--workdir", "plugin", "--cars", str(CARS), "--seconds", str(SECONDS), "--seed", "3",
             "--track-length", str(TRACK), "--pace-spread", str(PACE_SPREAD),
             "--truth", harness.windows_path(truth["steps"]),
             "--truth-laps", harness.windows_path(truth["laps"]),
             "--truth-cars", harness.windows_path(truth["cars"])],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        cls.picture = None
        deadline = time.monotonic() + SECONDS + 120
        while host.poll() is None and time.monotonic() < deadline:
            if cls.picture is None and cls.browser.execute_script(MARKED):
                cls.picture = os.path.join(PICTURES, "relative.png")
                cls.browser.find_element("id", "relative").screenshot(cls.picture)
            time.sleep(0.5)
        if host.poll() is None:
            host.kill()
        cls.host_out = host.communicate(timeout=30)[0].decode("latin-1")
        cls.host_code = host.returncode
        cls.log = cls.browser.execute_script("return window.relativeLog")
        by_time = {}
        for row in read_csv(truth["cars"]):
            by_time.setdefault(row["time"], []).append(row)
        cls.truth = sorted((Update(rows) for rows in by_time.values()), key=lambda u: u.time)
        cls.steps, cls.laps = read_csv(truth["steps"]), read_csv(truth["laps"])

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.bridge.stop()
        shutil.rmtree(cls.temp, ignore_errors=True)

    def shown(self):
        """Each update the page showed with the truth's of the same moment: (truth, entry)."""
        times = [u.time for u in self.truth]
        pairs = []
        for entry in self.log:
            t = float(entry["time"])
            i = min(max(bisect.bisect_left(times, t), 1), len(times) - 1)
            nearest = min((self.truth[i - 1], self.truth[i]), key=lambda u: abs(u.time - t))
            self.assertLess(abs(nearest.time - t), 0.002, "no update of the host's at %.4f" % t)
            pairs.append((nearest, entry))
        return pairs

    @staticmethod
    def cars_of(entry):
        return [int(row[0]) for row in entry["rows"] if row[0] != ""]

    def test_1_every_scoring_update_is_shown_in_the_hosts_order_on_track(self):
        self.assertEqual(self.host_code, 0, self.host_out)
        pairs = self.shown()
        shown = {u.time for u, _ in pairs}
        # From the page's first update to the host's last, none left out.
        missed = [u.time for u in self.truth if pairs[0][0].time <= u.time <= pairs[-1][0].time and u.time not in shown]
        self.assertEqual(missed, [])
        self.assertGreater(len(pairs), SECONDS * 4)
        compared = 0
        for truth, entry in pairs:
            want = truth.relative()
            if want is None:
                continue
            compared += 1
            self.assertEqual(self.cars_of(entry), want, "at %.3f" % truth.time)
            places = [int(row[1]) for row in entry["rows"] if row[0] != ""]
            self.assertEqual(places, [truth.cars[c][2] for c in want], "places at %.3f" % truth.time)
        print("order compared at %d of %d updates" % (compared, len(pairs)))
        self.assertGreater(compared, len(pairs) * 0.8)

    def test_2_the_gaps_are_the_time_the_player_needs_at_its_reference_pace(self):
        references = {}
        compared, worst = 0, 0
        for truth, entry in self.shown():
            for car, _, _, gap in entry["rows"]:
                if car == "" or int(car) == truth.player:
                    continue
                if entry["reference"] is None:
                    self.assertEqual(gap, "", "a gap at %.3f without a reference lap" % truth.time)
                    continue
                lap = entry["reference"]
                if lap not in references:
                    references[lap] = ReferenceLap(self.steps, self.laps, lap)
                want = truth.reference_gap(int(car), references[lap])
                self.assertAlmostEqual(float(gap), want, delta=GAP_WITHIN,
                                       msg="gap to #%s at %.3f" % (car, truth.time))
                compared += 1
                worst = max(worst, abs(float(gap) - want))
        print("%d gaps compared, the worst %.3f s off" % (compared, worst))
        self.assertGreater(compared, 500)

    def test_3_a_car_a_lap_or_more_up_or_down_is_marked(self):
        marked = {1: 0, -1: 0}
        for truth, entry in self.shown():
            if truth.relative() is None:
                continue
            for car, _, laps, _ in entry["rows"]:
                if car == "" or int(car) == truth.player:
                    continue
                want = truth.laps_up(int(car))
                # Seen from the grid, every car's laps are known at every update.
                self.assertEqual(laps, str(want), "#%s at %.3f" % (car, truth.time))
                if want:
                    marked[want] += 1
        print("cars shown a lap up %d times, a lap down %d times" % (marked[1], marked[-1]))
        self.assertGreater(marked[1], 0, "no car a lap up was shown")
        self.assertGreater(marked[-1], 0, "no car a lap down was shown")

    def test_4_a_picture_of_the_relative_with_a_marked_car(self):
        self.assertIsNotNone(self.picture, "no moment with a marked car and gaps to picture")
        self.assertGreater(os.path.getsize(self.picture), 1000)


if __name__ == "__main__":
    harness.main()
