"""The lap to race against, chosen on the page, in a real browser (Debian's Chromium through
Selenium): the real plug-in, driven by the simulated host round a 1000 m track, sends to
corvantis_web.exe. A first race leaves its best lap in the browser's store, and one of its laps
is saved as CSV through the page's own button. The page, reloaded, races a second race against
the first one's best, then against the saved lap read back as a team mate's file: each delta
the page shows is held to the host's truth of both races. A lap file of another track is
refused, in words the page shows. The store the page found was an earlier version's, holding
the track's best lap of then: that lap is kept to race against too."""
import glob
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import harness
from page_support import chromium
from test_web_page import read_truth
from web_bridge import WebBridge, wait_until

TRACK = 1000
SECONDS = 75  # the grid, then two whole laps of about half a minute

READ = """
const r = window.corvantis.race;
const field = (name) => document.querySelector('#race [data-field="' + name + '"]');
return [r.lap, r.lapDistance, field('delta').dataset.value, field('reference').dataset.value,
        field('reference').textContent, field('referenceTime').dataset.value];
"""
MENU = """
const menu = document.getElementById('reference-choice');
return { value: menu.value, options: [...menu.options].map((o) => [o.value, o.textContent]) };
"""
NOTE = "return document.getElementById('reference-note').textContent"

# The browser's store as an earlier version of the page left it: the track's best lap alone.
EARLIER_STORE = """
const done = arguments[arguments.length - 1];
const open = indexedDB.open("corvantis-race", 1);
open.onupgradeneeded = () => {
  open.result.createObjectStore("session");
  open.result.createObjectStore("tracks", { keyPath: "lapLength" });
};
open.onsuccess = () => {
  const db = open.result, t = db.transaction(["tracks"], "readwrite");
  const time = Float32Array.from({ length: 201 }, (_, i) => 31.5 * i / 200);
  t.objectStore("tracks").put({ lapLength: 1000, path: null, when: Date.UTC(2024, 10, 28, 12), session: "then",
    best: { number: 9, time: 31.5, sectors: [10, 10, 11.5], fuelUsed: 0.4, marks: [], clean: true,
            trace: { lap: 9, lapLength: 1000, step: 5, count: 201, values: { time }, filled: 201, holes: 0, lapTime: 31.5 } } });
  t.oncomplete = () => { db.close(); done(true); };
};
"""

# A lap of a 20 m track as the page saves it: its rows every 5 m, its lap length in each.
OTHER_TRACK = "".join(
    "%s\r\n" % line for line in
    ["distance_m,time_s,speed_kmh,throttle_pct,brake_pct,clutch_pct,steering_pct,gear,rpm,x_m,z_m,lap_length_m"] +
    ["%d,%.3f,36.00,50.0,0.0,0.0,0.0,4,6000,%d.00,0.00,20.00" % (d, d / 10, d) for d in range(0, 25, 5)])


class ReferenceLap(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.reset_drive_root("ri1_plugins_out")
        cls.temp = tempfile.mkdtemp(prefix="corvantis-reference-")  # Chromium's own, see chromium()
        cls.downloads = os.path.abspath(harness.scratch("downloads"))
        cls.bridge = WebBridge(harness.BUILD)
        harness.write_preferences(harness.scratch("plugin"), port=cls.bridge.udp_port)
        cls.browser = chromium(1280, 2400, user_data=os.path.join(cls.temp, "profile"))
        cls.browser.execute_cdp_cmd("Browser.setDownloadBehavior",
                                    {"behavior": "allow", "downloadPath": cls.downloads})
        cls.browser.get(cls.bridge.url + "earlier")  # the bridge's origin, not yet the page
        cls.browser.execute_async_script(EARLIER_STORE)
        cls.browser.get(cls.bridge.url)
        cls.first, _ = cls.race(5, "first")
        # The first race's best is kept for the track once it is timed.
        wait_until(lambda: len(cls.menu()["options"]) == 4, timeout=10)
        cls.menu_after_first = cls.menu()

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.bridge.stop()
        shutil.rmtree(cls.temp, ignore_errors=True)

    @classmethod
    def menu(cls):
        return cls.browser.execute_script(MENU)

    @classmethod
    def race(cls, seed, name, during=None):
        """Runs the simulated host for SECONDS; returns its truth and what the page showed,
        read every 0.2 s. `during(run_seconds)` is called between the reads."""
        truth = os.path.abspath(name + "-truth.csv")
        host = subprocess.Popen(
            [harness.WINE, os.path.join(harness.BUILD, "corvantis_simhost.exe"), "--dll",
             harness.windows_path(harness.dll_path()), "--workdir", "plugin", "--cars", "6",
             "--seconds", str(SECONDS), "--seed", str(seed), "--track-length", str(TRACK),
             "--truth", truth],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        seen, began = [], time.monotonic()
        try:
            while host.poll() is None:
                seen.append(cls.browser.execute_script(READ))
                if during:
                    during(time.monotonic() - began)
                time.sleep(0.2)
            assert host.wait() == 0, "the simulated host failed"
        finally:
            if host.poll() is None:
                host.kill()
                host.wait()
        return read_truth(truth), seen

    def choose(self, value):
        self.browser.execute_script(
            "const menu = document.getElementById('reference-choice'); menu.value = arguments[0];"
            "menu.dispatchEvent(new Event('change'));", value)

    def read_in(self, path):
        self.browser.find_element("id", "reference-file").send_keys(path)

    def lap_button(self, lap, text):
        return self.browser.execute_script(
            "return [...document.querySelectorAll('#lap-rows tr[data-lap=\"L' + arguments[0] + '\"] button')]"
            ".find((b) => b.textContent === arguments[1])", lap, text)

    def assert_deltas(self, seen, source, truth, reference_lap, first):
        """Every delta shown while `source` was the reference, against the truth: this race's
        time into its lap less the first race's into `reference_lap`, at the same distance."""
        compared = 0
        for lap, distance, delta, shown_source, _, _ in seen:
            if delta == "" or shown_source != source or lap not in truth["laps"]:
                continue
            now = truth["time_into"](lap, distance)
            then = first["time_into"](reference_lap, distance)
            if now != now:  # the host's last steps: past the truth's last row of the lap
                continue
            self.assertAlmostEqual(float(delta), now - then, delta=0.05, msg=(source, lap, distance))
            compared += 1
        return compared

    def test_1_a_lap_file_of_another_track_is_refused_in_words(self):
        before = self.menu()
        path = os.path.abspath(harness.scratch("mate") + "/other.csv")
        with open(path, "w", newline="") as f:
            f.write(OTHER_TRACK)
        self.read_in(path)
        self.assertTrue(wait_until(lambda: self.browser.execute_script(NOTE) != "", timeout=5))
        self.assertEqual(self.browser.execute_script(NOTE),
                         "other.csv is a lap of a 20 m track; this track's lap is 1000 m")
        self.assertEqual(self.menu(), before)

    def test_2_laps_of_the_first_race_are_kept_and_saved(self):
        laps = sorted(n for n in self.first["laps"] if "time" in self.first["laps"][n])
        best = min(laps, key=lambda n: self.first["laps"][n]["time"])
        other = max(n for n in laps if n != best)
        values = [v for v, _ in self.menu_after_first["options"]]
        # The first race's best, then the earlier version's best lap here.
        self.assertEqual(values[:2], ["session", "best"])
        self.assertEqual(len(values), 4, self.menu_after_first)
        self.assertIn(", lap %d: " % best, self.menu_after_first["options"][2][1])
        self.assertEqual(self.menu_after_first["options"][3][1], "28 Nov, lap 9: 31.500")
        # A lap marked to keep joins the menu.
        self.lap_button(other, "Keep").click()
        self.assertTrue(wait_until(lambda: self.lap_button(other, "Kept") is not None, timeout=5))
        self.assertTrue(any(label.startswith("today, lap %d: " % other) and label.endswith("(kept)")
                            for _, label in self.menu()["options"]), self.menu())
        # Its CSV, as a team mate would be handed it.
        self.lap_button(other, "CSV").click()
        self.assertTrue(wait_until(lambda: glob.glob(os.path.join(self.downloads, "*-lap%d.csv" % other)), timeout=10))

    def test_3_the_second_race_against_the_first_ones_best_then_a_team_mates_file(self):
        laps = {n: lap for n, lap in self.first["laps"].items() if "time" in lap}
        best = min(laps, key=lambda n: laps[n]["time"])
        other = max(n for n in laps if n != best)
        [saved] = glob.glob(os.path.join(self.downloads, "*-lap%d.csv" % other))
        # The choice is this device's: it holds across a reload.
        self.choose("best")
        self.browser.refresh()
        self.assertTrue(wait_until(lambda: self.menu()["value"] == "best", timeout=10), self.menu())
        read_in = []

        def halfway(run_seconds):
            # The second lap of the race: the saved lap from here on.
            if not read_in and run_seconds > SECONDS / 2:
                read_in.append(run_seconds)
                self.read_in(saved)

        second, seen = self.race(6, "second", during=halfway)
        name = os.path.basename(saved)
        self.assertTrue(self.browser.execute_script(NOTE).startswith("Read %s: a lap of " % name))
        best_shown = [s for s in seen if s[3] == "best"]
        file_shown = [s for s in seen if s[3] == "file"]
        self.assertTrue(best_shown and file_shown, seen[-1])
        # The panel says which lap it is, and its time as the host timed it.
        self.assertTrue(best_shown[-1][4].startswith("best here, "), best_shown[-1])
        self.assertAlmostEqual(float(best_shown[-1][5]), laps[best]["time"], delta=0.0006)
        self.assertEqual(file_shown[-1][4], "team mate's file " + name)
        self.assertAlmostEqual(float(file_shown[-1][5]), laps[other]["time"], delta=0.002)
        # From the first lap of the race on, before the race has a lap of its own.
        self.assertGreater(self.assert_deltas(seen, "best", second, best, self.first), 50)
        self.assertGreater(self.assert_deltas(seen, "file", second, other, self.first), 50)


if __name__ == "__main__":
    harness.main()
