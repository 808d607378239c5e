"""The spoken calls in a real browser (Debian's Chromium through Selenium), with the browser's
speech synthesis replaced by a recorder before the page loads (an init script through the
DevTools protocol): the real plug-in, driven by the simulated host round a 1000 m track late in
a long timed race, its tank nearly dry, sends to corvantis_web.exe. Each call the page speaks is
held to the host's truth at the moment it was spoken, found by the car's position: the fuel for
3, 2 and 1 laps, a yellow in the sector ahead, each personal best, the last minute of the
session; and none while the car stands in the pits or drives from the box to the line."""
import csv
import os
import re
import subprocess
import time
import unittest

import harness
from page_support import chromium
from web_bridge import WebBridge, wait_until

# The race of seed 4 on this track, as the host runs it: the player crosses the line at 4141 s
# with 2.3 l in the tank, about five and a half laps; laps 145 and 146 are each its fastest yet.
TRACK = 1000
SECTOR_1_END = 0.34 * TRACK  # the simulated host's sectors: 34 % and 69 % of the lap
START = 4138                 # s: a few seconds before that line
END = 4351                   # s: the session's end; its last minute comes while the car stands
PIT_LAP = 147                # the stop: 0.3 l, after the last fuel call
YELLOW_AT, YELLOW_SECTOR = 4222, 2  # while the car is in sector 3: its call comes at the line
SECONDS = 165                # to the line after the stop, 4296 s, and a few seconds on

RECORDER = """
window.spoken = [];
const recorder = {
  speak(utterance) {
    const r = window.corvantis && window.corvantis.race;
    window.spoken.push({ words: utterance.text, lap: r ? r.lap : null,
                         x: r && r.here ? r.here.x : null, z: r && r.here ? r.here.z : null });
  },
  cancel() {}, pause() {}, resume() {}, getVoices() { return []; },
  speaking: false, pending: false, paused: false,
};
Object.defineProperty(window, "speechSynthesis", { value: recorder, configurable: true });
"""


def read_rows(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def spoken_time(words):
    """The seconds of "1 29.46" or "58.20"."""
    minutes, _, seconds = words.rpartition(" ")
    return int(minutes or 0) * 60 + float(seconds)


class SpokenCalls(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.reset_drive_root("ri1_plugins_out")
        cls.bridge = WebBridge(harness.BUILD)
        harness.write_preferences(harness.scratch("plugin"), port=cls.bridge.udp_port)
        cls.browser = chromium(1280, 1600)
        cls.browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": RECORDER})
        cls.browser.get(cls.bridge.url)
        cls.before = cls.browser.execute_script(
            "return [document.getElementById('calls').getAttribute('aria-pressed'), window.spoken.length]")
        cls.browser.find_element("id", "calls").click()
        host = subprocess.run(
            [harness.WINE, os.path.join(harness.BUILD, "corvantis_simhost.exe"), "--dll",
             harness.windows_path(harness.dll_path()), "--workdir", "plugin", "--cars", "6",
             "--seconds", str(SECONDS), "--seed", "4", "--track-length", str(TRACK),
             "--start-at", str(START), "--session-length", str(END), "--pit-at", "%d:0.3" % PIT_LAP,
             "--sector-yellow-at", str(YELLOW_AT), "--sector", str(YELLOW_SECTOR),
             "--truth", "truth.csv", "--truth-laps", "laps.csv", "--truth-stops", "stops.csv"],
            stdin=subprocess.DEVNULL, capture_output=True, timeout=SECONDS + 180)
        cls.host = host
        time.sleep(0.5)
        cls.spoken = cls.browser.execute_script("return window.spoken")
        steps = read_rows("truth.csv")
        cls.steps = [{"time": float(s["time"]), "lap": int(s["lap"]), "distance": float(s["lap_distance"]),
                      "fuel": float(s["fuel"]), "x": float(s["x"]), "z": float(s["z"]),
                      "yellow": int(s["sector_yellow"])} for s in steps]
        cls.laps = read_rows("laps.csv")
        [cls.stop] = read_rows("stops.csv")
        cls.calls = [dict(call, at=cls.moment(call)) for call in cls.spoken[1:]]

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.bridge.stop()

    @classmethod
    def moment(cls, call):
        """The truth's step of the record a call was spoken at: the one where the car was, on
        its lap, where the record's telemetry put it."""
        near = [s for s in cls.steps if s["lap"] == call["lap"]]
        return min(near, key=lambda s: (s["x"] - call["x"]) ** 2 + (s["z"] - call["z"]) ** 2)

    def said(self, pattern):
        return [c for c in self.calls if re.fullmatch(pattern, c["words"])]

    def clean_laps_before(self, when):
        return [lap for lap in self.laps if lap["clean"] == "1" and float(lap["start"]) + float(lap["time"]) < when]

    def test_0_the_calls_are_off_until_turned_on_and_the_device_keeps_the_choice(self):
        self.assertEqual(self.host.returncode, 0, self.host.stderr)
        self.assertEqual(self.before, ["false", 0])
        self.assertEqual(self.spoken[0]["words"], "Calls on")
        # "Box this lap" is held to the truth by the stints test.
        known = r"Fuel for \d laps?|Yellow in sector \d|Personal best, [\d ]+\.\d\d|\d+ minutes? left|Box this lap"
        self.assertEqual([c["words"] for c in self.calls if not re.fullmatch(known, c["words"])], [])

    def test_1_fuel_at_3_2_and_1_laps_left_as_the_truth_has_them(self):
        for laps in (3, 2, 1):
            calls = self.said("Fuel for %d laps?" % laps)
            self.assertEqual(len(calls), 1, (laps, self.calls))
            at = calls[0]["at"]
            clean = self.clean_laps_before(at["time"])[-5:]
            per_lap = sum(float(lap["fuel_used"]) for lap in clean) / len(clean)
            self.assertAlmostEqual(at["fuel"] / per_lap, laps, delta=0.05)

    def test_2_a_yellow_in_the_sector_ahead_once_as_the_car_comes_to_it(self):
        [call] = self.said("Yellow in sector %d" % YELLOW_SECTOR)
        ahead = [s for s in self.steps if s["yellow"] == YELLOW_SECTOR and s["distance"] < SECTOR_1_END]
        self.assertTrue(ahead)
        self.assertEqual(call["at"]["yellow"], YELLOW_SECTOR)
        # The scoring says the car's sector five times a second.
        self.assertGreaterEqual(call["at"]["time"], ahead[0]["time"] - 0.05)
        self.assertLess(call["at"]["time"], ahead[0]["time"] + 0.35)
        self.assertEqual(len(self.said("Yellow in sector \\d")), 1)

    def test_3_each_personal_best_once_with_its_time(self):
        bests, fastest = [], None
        for lap in self.laps:
            if lap["clean"] != "1":
                continue
            if fastest is not None and float(lap["time"]) < fastest:
                bests.append(lap)
            fastest = min(float(lap["time"]), fastest or float("inf"))
        self.assertTrue(bests, "the race has a lap faster than the one before it")
        calls = self.said(r"Personal best, [\d ]+\.\d\d")
        self.assertEqual(len(calls), len(bests), calls)
        for call, lap in zip(calls, bests):
            self.assertAlmostEqual(spoken_time(call["words"][len("Personal best, "):]), float(lap["time"]), delta=0.006)
            # Once the simulator has timed it: the next scoring update or so after the line.
            end = float(lap["start"]) + float(lap["time"])
            self.assertGreaterEqual(call["at"]["time"], end)
            self.assertLess(call["at"]["time"], end + 1)

    def test_4_none_in_the_pits_the_last_minute_once_the_car_leaves(self):
        stopped = float(self.stop["stopped"])
        out_lap = next(lap for lap in self.laps if int(lap["lap"]) == PIT_LAP + 1)
        line = float(out_lap["start"])
        self.assertLess(stopped, END - 60)
        self.assertLess(END - 60, line)
        self.assertEqual([c["words"] for c in self.calls if stopped <= c["at"]["time"] < line], [])
        [call] = self.said("1 minute left")
        self.assertGreaterEqual(call["at"]["time"], line)
        self.assertLess(call["at"]["time"], line + 0.3)
        self.assertLess(END - call["at"]["time"], 60)

    def test_5_a_reload_keeps_the_calls_on(self):
        self.browser.refresh()
        self.assertTrue(wait_until(lambda: self.browser.execute_script(
            "return document.getElementById('calls').getAttribute('aria-pressed')") == "true", timeout=10))


if __name__ == "__main__":
    harness.main()
