"""The stops, the strategy and the stints in a real browser (Debian's Chromium through Selenium):
the real plug-in, driven by the simulated host round a 1000 m track late in a timed race, sends
to corvantis_web.exe (live, 127.0.0.1) and to a device captured here (127.0.0.2). The tank runs
low; two stops take a little fuel each, the tyres lose pace lap by lap and are new after each
stop. The page measures the stops, plans the rest of the race, calls the driver in (its speech
replaced by a recorder) and writes the stint report as the race goes; what it shows (each
number's data-value) and says is held to the host's truth (--truth, --truth-laps,
--truth-stops) and to the records the plug-in sent, and the report's CSV, saved by the browser,
is read back. A picture of the report goes to CORVANTIS_STINTS_PICTURES (default: the scratch
folder)."""
import bisect
import csv
import json
import math
import os
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

import harness
from page_support import Capture, chromium
from test_listen import exe
from web_bridge import WebBridge, wait_until

TRACK = 1000
SEED = 5
# Each lap of a stint 0.1 s slower than the one before, new tyres at each stop (a loss that
# leaves the fuel a lap burns within a per cent or so). The race has run for well over an hour,
# stopping for tyres alone every 20 laps and on lap 144, when the run joins it early in lap 146
# with under 4 l left. Stops on laps 150 (0.85 l: fuel for lap 154 with the margin kept) and 155
# (enough to the flag). The time runs out in lap 158, some 5 s before lap 159 would begin but
# for the second stop: blind to the stop's time, the fuel to add would be a lap more.
START_AT = 4456
SESSION_LENGTH = 4850
PIT_AT = ["20:0", "40:0", "60:0", "80:0", "100:0", "120:0", "140:0", "144:0", "150:0.85", "155:3"]
STOPS = [150, 155]
LAST_LAP = 158      # the lap the player takes the flag at the end of
PACE_LOSS = 0.1
RUN_SECONDS = SESSION_LENGTH - START_AT + 45  # past the player's last lap
MARGIN = 2          # laps of fuel kept, as the driver sets it
CHECKED_WITHIN = 3  # s after the line: the page has held a lap's time to the simulator's by then
TANK = 100          # litres, as the driver sets it: the host's own tank
PICTURES = os.environ.get("CORVANTIS_STINTS_PICTURES", ".")

# The page's numbers now, as the driver sees them (each one's data-value), and where the race
# model has the car.
SAMPLE = """
const value = (field) => {
  const e = document.querySelector('#race [data-field="' + field + '"]');
  return e && e.dataset.value !== '' ? Number(e.dataset.value) : null;
};
const race = window.corvantis.race;
return { time: race.sessionTime, lap: race.lap, pit: race.pit,
         fuelToAdd: value('fuelToAdd'), fuelToFinish: value('fuelToFinish'), fuelPerLap: value('fuelPerLap'),
         lastStopLap: value('lastStopLap'), stopsToEnd: value('stopsToEnd'),
         stopCost: value('stopCost'), box: !document.getElementById('box-call').hidden };
"""

# The browser's speech replaced by a recorder before the page loads: what the calls say, on
# which lap by the race model.
RECORDER = """
window.spoken = [];
Object.defineProperty(window, "speechSynthesis", { configurable: true, value: {
  speak(utterance) { window.spoken.push({ words: utterance.text, lap: window.corvantis?.race?.lap ?? null }); },
  cancel() {}, pause() {}, resume() {}, getVoices() { return []; }, speaking: false, pending: false, paused: false,
} });
"""

# The stint report as the page shows it, by data-field: each stint's figures, its stop and its
# tyres ({start, end}: {left: [fl, fr, rl, rr], ...}).
READ_STINTS = """
const number = (e) => (e.dataset.value === '' ? null : Number(e.dataset.value));
return [...document.querySelectorAll('#stint-list .stint')].map((article) => {
  const stint = { number: Number(article.dataset.stint), open: article.dataset.open === '1', tyres: {},
                  firstLap: Number(article.dataset.firstLap), lastLap: Number(article.dataset.lastLap) };
  for (const e of article.querySelectorAll('.stint-figures [data-field]')) stint[e.dataset.field] = number(e);
  for (const tr of article.querySelectorAll('.stint-tyres tbody tr')) {
    const at = (stint.tyres[tr.dataset.at] ??= {});
    for (const td of tr.querySelectorAll('td[data-field]')) (at[td.dataset.field] ??= []).push(number(td));
  }
  return stint;
});
"""
TYRES = (("left", "tyreTemperatureLeft"), ("centre", "tyreTemperatureCentre"),
         ("right", "tyreTemperatureRight"), ("pressure", "tyrePressure"), ("wear", "tyreWear"))
WHEELS = ("fl", "fr", "rl", "rr")
# The CSV's columns against the report's figures: (column, data-field, decimals).
CSV_FIGURES = (("stint", "number", 0), ("first_lap", "firstLap", 0), ("last_lap", "lastLap", 0),
               ("laps", "laps", 0), ("clean_laps", "cleanLaps", 0), ("best_s", "best", 3),
               ("average_s", "average", 3), ("median_s", "median", 3),
               ("pace_loss_s_per_lap", "paceLoss", 3), ("fuel_per_lap_l", "fuelPerLap", 3),
               ("stop_s", "stop", 2), ("stop_lane_s", "lane", 2), ("stop_standing_s", "standing", 2),
               ("stop_fuel_l", "added", 2))
# Each corner's: (data-field, the column's end, scale, decimals).
CSV_TYRES = (("left", "left_c", 1, 1), ("centre", "centre_c", 1, 1), ("right", "right_c", 1, 1),
             ("pressure", "pressure_kpa", 1, 1), ("wear", "wear_pct", 100, 2))


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def slope(xs, ys):
    mx, my = sum(xs) / len(xs), sum(ys) / len(ys)
    return sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)


class Records:
    """The tyres of each of the plug-in's records to the captured device, in the order sent,
    with the record's lap and speed."""

    def __init__(self, frames, address, build):
        with open(os.path.join(build, "generated", "record_layout.json"), encoding="utf-8") as f:
            fields = {field["name"]: field for field in json.load(f)["fields"]}

        def read(data, name, fmt, count):
            field = fields[name]
            return [struct.unpack_from("<" + fmt, data, field["offset"] + i * field["elementSize"])[0]
                    for i in range(count)]
        self.records = [(read(data, "lapNumber", "i", 1)[0], math.hypot(*read(data, "localVelocity", "f", 3)),
                         {key: read(data, name, "f", 4) for key, name in TYRES})
                        for _, _, (to, _), data in frames
                        if to == address and len(data) == 1172 and data[:4] == struct.pack("<f", 306.0)]

    def of_lap(self, lap):
        return [tyres for number, _, tyres in self.records if number == lap]

    def came_in(self, lap):
        """The tyres of the last record of the lap before its last standstill (below 0.5 m/s)."""
        records = [(speed, tyres) for number, speed, tyres in self.records if number == lap]
        return [records[i - 1][1] for i in range(1, len(records))
                if records[i][0] < 0.5 <= records[i - 1][0]][-1]


class Truth:
    """The host's truth files: every step of the clock, every lap, every stop."""

    def __init__(self, steps, laps, stops):
        self.steps = [(float(r["time"]), float(r["fuel"])) for r in read_csv(steps)]
        self.times = [t for t, _ in self.steps]
        self.laps = [l for l in read_csv(laps) if l["car"] == "1"]
        self.stops = read_csv(stops)

    def fuel_at(self, time):
        return self.steps[min(bisect.bisect_left(self.times, time), len(self.steps) - 1)][1]

    def lap(self, number):
        return next(l for l in self.laps if int(l["lap"]) == number)

    def end_of(self, lap):
        return float(lap["start"]) + float(lap["time"])

    def finish(self):
        """The session time the player took the flag: the end of its last lap begun in time."""
        raced = [l for l in self.laps if float(l["start"]) < SESSION_LENGTH]
        return self.end_of(raced[-1])

    def per_lap(self, before):
        """The mean fuel of the last five clean laps ended before `before` (s): the page's rule
        for its fuel per lap, on the host's figures."""
        clean = [l for l in self.laps if l["clean"] == "1" and self.end_of(l) < before][-5:]
        return sum(float(l["fuel_used"]) for l in clean) / len(clean) if clean else None

    def added_after(self, time):
        return sum(float(s["fuel_added"]) for s in self.stops if float(s["stopped"]) > time)


class StintsPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.reset_drive_root("ri1_plugins_out")
        cls.temp = tempfile.mkdtemp(prefix="corvantis-stints-")  # Chromium's own, see chromium()
        cls.addClassCleanup(shutil.rmtree, cls.temp, ignore_errors=True)
        cls.downloads = harness.scratch("downloads")
        cls.bridge = WebBridge(harness.BUILD)
        cls.addClassCleanup(cls.bridge.stop)
        cls.capture = Capture(cls.bridge.udp_port)
        plugin_dir = harness.scratch("plugin")
        harness.write_preferences(plugin_dir, ips=("127.0.0.1", "127.0.0.2"), port=cls.bridge.udp_port,
                                  second=True)
        cls.browser = chromium(1280, 2400, user_data=os.path.join(cls.temp, "live"))
        cls.addClassCleanup(cls.browser.quit)
        cls.browser.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": cls.downloads})
        cls.browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": RECORDER})
        cls.browser.get(cls.bridge.url + "?view=full")
        wait_until(lambda: cls.browser.execute_script("return document.body.dataset.source") == "live")
        cls.browser.find_element("id", "calls").click()
        # The driver's own figures, typed in before the race: the margin and the tank's size.
        cls.browser.execute_script("""
            for (const [id, value] of [['fuel-margin', arguments[0]], ['fuel-tank', arguments[1]]]) {
              const input = document.getElementById(id);
              input.value = String(value);
              input.dispatchEvent(new Event('change'));
            }""", MARGIN, TANK)
        files = {name: os.path.abspath(name + ".csv") for name in ("steps", "laps", "stops")}
        pits = [word for lap in PIT_AT for word in ("--pit-at", lap)]
        host = subprocess.Popen(
            [harness.WINE, exe("corvantis_simhost.exe"), "--dll", harness.windows_path(harness.dll_path()),
             "--workdir", "plugin", "--cars", "4", "--seconds", str(RUN_SECONDS), "--seed", str(SEED),
             "--track-length", str(TRACK), "--start-at", str(START_AT), "--session-length", str(SESSION_LENGTH),
             "--pace-loss", str(PACE_LOSS), *pits,
             "--truth", harness.windows_path(files["steps"]), "--truth-laps", harness.windows_path(files["laps"]),
             "--truth-stops", harness.windows_path(files["stops"]), "--verbose"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        cls.addClassCleanup(lambda: host.poll() is None and host.kill())
        cls.samples = []
        deadline = time.monotonic() + RUN_SECONDS + 120
        pictured = False
        while host.poll() is None and time.monotonic() < deadline:
            cls.samples.append(cls.browser.execute_script(SAMPLE))
            if not pictured and cls.samples[-1]["lap"] == LAST_LAP:
                cls.picture()  # while the data still comes: the page dims when it stops
                pictured = True
            time.sleep(0.2)
        if host.poll() is None:
            host.kill()  # ran past its --seconds: the failure below says so
        out, err = host.communicate(timeout=60)
        cls.host_out = out.decode("latin-1") + err.decode("latin-1")
        cls.host_code = host.returncode
        cls.capture.stop()
        if cls.host_code != 0:
            raise AssertionError("the simulated host failed (%s): %s" % (cls.host_code, cls.host_out[-3000:]))
        cls.truth = Truth(files["steps"], files["laps"], files["stops"])
        cls.records = Records(cls.capture.frames, "127.0.0.2", harness.BUILD)
        cls.stints = cls.browser.execute_script(READ_STINTS)
        cls.spoken = cls.browser.execute_script("return window.spoken")
        with open("stints-page.json", "w") as f:  # what the page showed, for a failure's reader
            json.dump({"samples": cls.samples, "stints": cls.stints, "host": cls.host_out}, f, indent=1)

    @classmethod
    def picture(cls):
        report = cls.browser.find_element("id", "stints")
        cls.browser.execute_script("arguments[0].scrollIntoView()", report)
        report.screenshot(os.path.join(PICTURES, "stints.png"))

    def settled(self, sample):
        """True once the page has checked the lap before the sample's: its fuel counts."""
        return sample["time"] - float(self.truth.lap(sample["lap"])["start"]) > CHECKED_WITHIN

    def stops_in_run(self):
        return [s for s in self.truth.stops if float(s["entered"]) > START_AT]

    def test_1_each_stop_as_the_host_made_it(self):
        stops = self.stops_in_run()
        self.assertEqual([int(s["lap"]) for s in stops], STOPS)
        self.assertEqual([s["open"] for s in self.stints], [False, False, True])
        for stint, stop in zip(self.stints, stops):
            lane = float(stop["exit"]) - float(stop["entered"])
            standing = float(stop["left"]) - float(stop["stopped"])
            with self.subTest(lap=stop["lap"]):
                self.assertLess(abs(stint["stop"] - float(stop["lost"])), 0.5, (stint, stop))
                self.assertLess(abs(stint["lane"] - lane), 0.5, (stint, stop))
                self.assertLess(abs(stint["standing"] - standing), 0.1, (stint, stop))
                self.assertLess(abs(stint["added"] - float(stop["fuel_added"])), 0.05, (stint, stop))
        # The strategy counts their mean.
        mean = sum(s["stop"] for s in self.stints[:2]) / 2
        self.assertAlmostEqual(self.samples[-1]["stopCost"], mean, delta=1e-6)

    def test_2_fuel_to_add_is_what_finishes_the_race_with_the_margin(self):
        # The flag falls at the end of the lap planned; lap 159 would have begun in time but for
        # the second stop's.
        raced = [l for l in self.truth.laps if float(l["start"]) < SESSION_LENGTH]
        self.assertEqual(int(raced[-1]["lap"]), LAST_LAP)
        lost = float(self.stops_in_run()[1]["lost"])
        self.assertLess(self.truth.end_of(raced[-1]) - lost, SESSION_LENGTH)
        finish = self.truth.finish()
        second = float(self.stops_in_run()[1]["entered"])
        checked = 0
        for s in self.samples:
            # Once the first stop is measured (its out-lap ended), until the second.
            if s["lap"] is None or not STOPS[0] + 2 <= s["lap"] <= STOPS[1] or s["time"] >= second or s["pit"]:
                continue
            if not self.settled(s):
                continue
            fuel = self.truth.fuel_at(s["time"])
            # The laps ended by the start of the sample's lap: the page has not seen a line that
            # the host's clock put a few ms before the sample.
            per_lap = self.truth.per_lap(float(self.truth.lap(s["lap"])["start"]) + 1e-3)
            burn = fuel - self.truth.fuel_at(finish) + self.truth.added_after(s["time"])
            enough = burn + MARGIN * per_lap
            # Within 1 % of the fuel that finishes the race with the margin.
            self.assertLess(abs(s["fuelToAdd"] - (enough - fuel)), 0.01 * enough, (s, enough, fuel))
            self.assertEqual(s["stopsToEnd"], 1, s)
            # Blind to the stop's time, the fuel to the end is about a lap's more (it takes the
            # rest of the lap under way by its distance, not by what the lap has burnt).
            self.assertAlmostEqual(s["fuelToFinish"] - s["fuelToAdd"], s["fuelPerLap"], delta=0.2 * s["fuelPerLap"],
                                   msg=s)
            checked += 1
        self.assertGreater(checked, 100)
        after = [s for s in self.samples if s["lap"] is not None and STOPS[1] + 2 <= s["lap"] < LAST_LAP]
        self.assertTrue(after)
        self.assertEqual({(s["fuelToAdd"], s["stopsToEnd"], s["lastStopLap"]) for s in after}, {(0, 0, None)})

    def test_3_the_last_lap_to_come_in_on_and_the_call_to_box(self):
        checked, boxed, expected_box = 0, set(), set()
        stops = {int(s["lap"]): float(s["entered"]) for s in self.stops_in_run()}
        for s in self.samples:
            if s["lap"] is None or s["pit"] or s["lap"] > STOPS[1]:
                continue
            if s["box"]:
                boxed.add(s["lap"])
            lap = self.truth.lap(s["lap"])
            if (s["lap"] in stops and s["time"] >= stops[s["lap"]]) or not self.settled(s):
                continue  # the in-lap after the lane's entry, or the lap before not yet checked
            # The laps ended by the start of the sample's lap: the page has not seen a line that
            # the host's clock put a few ms before the sample.
            per_lap = self.truth.per_lap(float(lap["start"]) + 1e-3)
            if per_lap is None:  # no clean lap yet
                self.assertIsNone(s["lastStopLap"], s)
                continue
            # The laps the fuel at the lap's start lasts with the margin kept: this one the first.
            lasts = self.truth.fuel_at(float(lap["start"])) / per_lap - MARGIN
            if abs(lasts - round(lasts)) < 0.1:
                continue  # too near a whole lap to call
            # Past it, the lap under way is the last.
            want = max(s["lap"], s["lap"] - 1 + math.floor(lasts))
            self.assertEqual(s["lastStopLap"], want, (s, lasts))
            if want == s["lap"]:
                expected_box.add(s["lap"])
            checked += 1
        self.assertGreater(checked, 200)
        self.assertEqual(boxed, expected_box)
        self.assertEqual(boxed, {STOPS[1] - 1, STOPS[1]})
        # And said, once on each of those laps.
        self.assertEqual([c["lap"] for c in self.spoken if c["words"] == "Box this lap"], sorted(boxed))

    def test_4_each_stints_pace_loss_as_its_laps_truly_lost_it(self):
        for stint in self.stints:
            laps = [l for l in self.truth.laps if stint["firstLap"] <= int(l["lap"]) <= stint["lastLap"]]
            clean = [l for l in laps if l["clean"] == "1"]
            with self.subTest(stint=stint["number"]):
                self.assertEqual(stint["laps"], len(laps))
                self.assertEqual(stint["cleanLaps"], len(clean))
                times = [float(l["time"]) for l in clean]
                self.assertAlmostEqual(stint["best"], min(times), delta=0.0006)
                if len(clean) < 3:
                    self.assertIsNone(stint["paceLoss"])
                    continue
                truly = slope([int(l["lap"]) for l in clean], times)
                self.assertLess(abs(stint["paceLoss"] - truly), 0.05, (stint, truly))
                print("stint %d: pace lost %.3f s a lap, truly %.3f, the host's own loss %.2f"
                      % (stint["number"], stint["paceLoss"], truly, PACE_LOSS))

    def test_4_each_stints_tyres_as_the_records_gave_them(self):
        for stint in self.stints:
            first = self.records.of_lap(stint["firstLap"])[0]
            # A stint that ended in a stop: as the car came in, before the new tyres went on.
            last = self.records.of_lap(stint["lastLap"])[-1] if stint["open"] else self.records.came_in(stint["lastLap"])
            with self.subTest(stint=stint["number"]):
                # The run joined the first stint's first lap in its middle.
                want = None if stint["number"] == 1 else first
                got = stint["tyres"]["start"]
                self.assertEqual(None if all(v is None for v in got["left"]) else got, want)
                self.assertEqual(stint["tyres"]["end"], last)

    def test_5_the_stints_csv_read_back(self):
        self.browser.find_element("id", "stints-csv").click()
        path = os.path.join(self.downloads, "corvantis-%dm-session10-stints.csv" % TRACK)
        self.assertTrue(wait_until(lambda: os.path.exists(path), timeout=10), os.listdir(self.downloads))
        rows = read_csv(path)
        self.assertEqual(len(rows), len(self.stints))

        def same(cell, want, digits, what):
            if want is None:
                self.assertEqual(cell, "", what)
            else:
                self.assertAlmostEqual(float(cell), want, delta=0.51 * 10 ** -digits, msg=what)
        for row, stint in zip(rows, self.stints):
            for column, key, digits in CSV_FIGURES:
                same(row[column], stint.get(key), digits, column)
            for at in ("start", "end"):
                for w, wheel in enumerate(WHEELS):
                    for key, column, scale, digits in CSV_TYRES:
                        want = stint["tyres"][at][key][w]
                        same(row["%s_%s_%s" % (wheel, at, column)], None if want is None else want * scale,
                             digits, (wheel, at, column))

    def test_6_the_stop_and_the_tank_are_kept_for_the_track_and_the_report_pictured(self):
        self.assertTrue(os.path.exists(os.path.join(PICTURES, "stints.png")))
        kept = json.loads(self.browser.execute_script("return localStorage.getItem('corvantis.pitStop.%d')" % TRACK))
        self.assertEqual(kept["from"], "measured")
        self.assertAlmostEqual(kept["cost"], self.samples[-1]["stopCost"], delta=1e-6)
        self.assertEqual(kept["tank"], TANK)


if __name__ == "__main__":
    harness.main()
