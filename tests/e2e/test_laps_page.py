"""The laps panel in a real browser (Debian's Chromium through Selenium): the real plug-in,
driven by the simulated host round a 1000 m track from the grid, sends to corvantis_web.exe
(live, 127.0.0.1) and to two more devices (127.0.0.2 and .3), whose copies are captured here
into one pcap as a capture on the way holds them; the page builds the laps, the map and the
overlay live. The laps are compared with the host's own lap times; a reload keeps them; then
the capture is replayed by corvantis_web --replay into a fresh browser, which must get every
datagram of one destination and show the same laps. Pictures of the map and of an overlay go
to the scratch folder."""
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import harness
from page_support import Capture, chromium
from test_listen import exe
from web_bridge import WebBridge, wait_until

TRACK = 1000
SECONDS = 70  # the grid, then two whole laps of about half a minute
REPLAY_SPEED = 10

READ_LAPS = """
return [...document.querySelectorAll('#lap-rows tr')].map((tr) => {
  const row = { key: tr.dataset.lap, best: tr.classList.contains('best'),
                chosen: tr.querySelector('input').checked };
  for (const td of tr.querySelectorAll('td[data-field]')) row[td.dataset.field] = td.dataset.value;
  return row;
});
"""
READ_MAP = """
const canvas = document.getElementById('track-map');
const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
let lit = 0;
for (let i = 3; i < pixels.length; i += 4) if (pixels[i] > 0) lit += 1;
return { drawn: canvas.dataset.drawn, cars: Number(canvas.dataset.cars), lit, all: pixels.length / 4 };
"""
READ_OVERLAY = """
const box = document.getElementById('overlay');
return { hidden: box.hidden, laps: box.dataset.laps,
         charts: [...box.querySelectorAll('.overlay-chart')].map((c) =>
             ({ chart: c.dataset.chart, drawn: c.dataset.drawn, end: c.dataset.end,
                legend: [...c.querySelectorAll('.u-series .u-label')].map((l) => l.textContent) })) };
"""


def host_lap_times(text):
    """{lap: seconds} from the host's --verbose lines: "lap 3, ... last lap 29.180 s"."""
    times = {}
    for lap, last in re.findall(r"lap (\d+), place .*?last lap (-?[\d.]+) s", text):
        if float(last) > 0:
            times[int(lap) - 1] = float(last)
    return times


PICTURES = os.environ.get("CORVANTIS_LAPS_PICTURES", ".")


# The page's replay clock spaces the datagrams evenly, at the recording's mean pace, so its
# odometer runs off the scoring's distances where the recorded pace swung for a while: over
# the 128 datagrams (3.2 s) the race model's anchor spans, 5 % of a lap's speed is its 5 m
# tolerance for a jump. A capture whose sender was starved that much (by the rest of the
# suite) gives laps marked as moved in its replay, which live were clean.
EVEN_PACE = 0.05


def pace_swing(frames, address, window=128):
    """The largest share by which the pace of `window` datagrams to `address` in a row
    differs from the capture's mean pace."""
    times = [when for when, _, (to, _), _ in frames if to == address]
    mean = (times[-1] - times[0]) / (len(times) - 1)
    return max(abs((times[i + window] - times[i]) / (window * mean) - 1)
               for i in range(len(times) - window))


class LapsPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.reset_drive_root("ri1_plugins_out")
        cls.temp = tempfile.mkdtemp(prefix="corvantis-laps-")  # Chromium's own, see chromium()
        cls.bridge = WebBridge(harness.BUILD)
        port = cls.bridge.udp_port
        cls.capture = Capture(port)
        plugin_dir = harness.scratch("plugin")
        harness.write_preferences(plugin_dir, ips=("127.0.0.1", "127.0.0.2", "127.0.0.3"), port=port,
                                  second=True, third=True)
        cls.browser = cls.open_browser("live")
        cls.browser.get(cls.bridge.url)
        wait_until(lambda: cls.browser.execute_script("return document.body.dataset.source") == "live")
        cls.hint_before = cls.hint_shown(cls.browser)
        host = subprocess.run(
            [harness.WINE, exe("corvantis_simhost.exe"), "--dll", harness.windows_path(harness.dll_path()),
             "--workdir", "plugin", "--cars", "8", "--seconds", str(SECONDS), "--seed", "5",
             "--track-length", str(TRACK), "--verbose"],
            stdin=subprocess.DEVNULL, capture_output=True, timeout=SECONDS + 120)
        cls.host_out = host.stdout.decode("latin-1")
        cls.host_code = host.returncode
        cls.capture.stop()
        cls.capture.write("laps.pcap")
        cls.truth = host_lap_times(cls.host_out)
        wait_until(lambda: len(cls.laps(cls.browser)) >= len(cls.truth), timeout=10)
        cls.live_laps = cls.laps(cls.browser)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.bridge.stop()
        shutil.rmtree(cls.temp, ignore_errors=True)

    @classmethod
    def open_browser(cls, name):
        return chromium(1280, 2400, user_data=os.path.join(cls.temp, name))

    @staticmethod
    def laps(browser):
        return browser.execute_script(READ_LAPS)

    @staticmethod
    def hint_shown(browser):
        return browser.execute_script(
            "const hint = document.getElementById('laps-hint');"
            "return getComputedStyle(hint).display !== 'none' && hint.textContent.includes('clean lap')")

    def test_1_the_history_holds_the_hosts_laps_with_the_best_marked(self):
        self.assertEqual(self.host_code, 0, self.host_out)
        self.assertGreaterEqual(len(self.truth), 2, self.host_out)
        rows = [row for row in self.live_laps if row["key"].startswith("L")]
        self.assertEqual([int(row["key"][1:]) for row in rows], sorted(self.truth))
        for row in rows:
            lap = int(row["key"][1:])
            self.assertAlmostEqual(float(row["time"]), self.truth[lap], delta=0.0006)
            sectors = [float(row[s]) for s in ("s1", "s2", "s3")]
            self.assertAlmostEqual(sum(sectors), self.truth[lap], delta=0.001)
            self.assertGreater(float(row["fuel"]), 0)
        best = min(self.truth, key=self.truth.get)
        self.assertEqual([row["key"] for row in rows if row["best"]], ["L%d" % best])

    def test_1_an_empty_history_says_when_laps_and_the_map_come(self):
        self.assertTrue(self.hint_before)
        self.assertFalse(self.hint_shown(self.browser))

    def test_2_the_map_is_drawn_with_every_car(self):
        shown = self.browser.execute_script(READ_MAP)
        self.assertEqual(shown["drawn"], "1")
        self.assertEqual(shown["cars"], 8)
        self.assertGreater(shown["lit"], shown["all"] * 0.01)  # the track's line, not a dot
        self.browser.find_element("id", "track-map").screenshot(os.path.join(PICTURES, "laps_map.png"))

    def test_3_the_overlay_shows_the_chosen_laps_and_their_time_difference(self):
        laps = sorted(self.truth)
        best = min(self.truth, key=self.truth.get)
        other = next(lap for lap in laps if lap != best)
        # The best lap is chosen already (it is the last too, or the last is): choose the other.
        boxes = {row["key"]: row["chosen"] for row in self.laps(self.browser)}
        if not boxes["L%d" % other]:
            self.browser.find_element("css selector", '#lap-rows tr[data-lap="L%d"] input' % other).click()
        self.browser.find_element("id", "overlay-open").click()
        wait_until(lambda: all(c["drawn"] == "1" for c in
                               self.browser.execute_script(READ_OVERLAY)["charts"]) , timeout=5)
        overlay = self.browser.execute_script(READ_OVERLAY)
        self.assertFalse(overlay["hidden"])
        self.assertEqual(overlay["laps"], "Lap %d,Lap %d" % (best, other))
        self.assertEqual([c["chart"] for c in overlay["charts"]],
                         ["speed", "throttle", "brake", "steering", "gear", "delta"])
        for chart in overlay["charts"]:
            self.assertEqual(chart["drawn"], "1", chart)
            self.assertEqual(chart["legend"][1:], ["Lap %d" % best, "Lap %d" % other], chart)
        # At the line the difference is the lap times' difference, as the host timed them.
        delta = [float(v) for v in overlay["charts"][-1]["end"].split(",")]
        self.assertEqual(delta[0], 0)
        self.assertAlmostEqual(delta[1], self.truth[other] - self.truth[best], delta=0.02)
        overlay_box = self.browser.find_element("id", "overlay")
        self.browser.execute_script("arguments[0].scrollIntoView()", overlay_box)
        overlay_box.screenshot(os.path.join(PICTURES, "laps_overlay.png"))

    def test_4_a_reload_keeps_the_laps_and_the_choice(self):
        before = self.laps(self.browser)
        self.browser.refresh()
        wait_until(lambda: self.laps(self.browser) == before, timeout=10)
        self.assertEqual(self.laps(self.browser), before)
        # The map comes back too, drawn at the next frame.
        wait_until(lambda: self.browser.execute_script(READ_MAP)["drawn"] == "1", timeout=5)
        self.assertEqual(self.browser.execute_script(READ_MAP)["drawn"], "1")

    def test_5_a_replayed_capture_gives_the_same_laps(self):
        browser = self.open_browser("replay")
        try:
            with WebBridge(harness.BUILD, "--replay", "laps.pcap", "--speed", str(REPLAY_SPEED),
                           port=None) as replay:
                banner = replay.early.decode("latin-1")
                total = int(re.search(r"replaying (\d+) datagrams", banner).group(1))
                chosen = re.search(r"the datagrams to ([\d.]+):(\d+); (\d+) to other", banner)
                self.assertIn(chosen.group(1), ("127.0.0.2", "127.0.0.3"))
                self.assertEqual(chosen.group(2), str(self.bridge.udp_port))
                self.assertEqual(int(chosen.group(3)), total)  # each copy to the other left out
                browser.get(replay.url)
                # Every datagram reaches the page, at the replay's pace: none is skipped.
                records = "return Number(document.body.dataset.records || 0)"
                wait_until(lambda: browser.execute_script(records) >= total,
                           timeout=SECONDS / REPLAY_SPEED * 4 + 20)
                self.assertEqual(browser.execute_script(records), total)
                self.assertEqual(browser.execute_script("return document.body.dataset.source"), "replay")
                wait_until(lambda: len(self.laps(browser)) >= len(self.live_laps), timeout=5)
                replayed = self.laps(browser)
                code, out, err, counts = replay.stop()
            # The burn across the line is shared by time, and the replay's clock spaces the
            # datagrams evenly: where the sender was held up at the line, live, the share moves
            # by up to what the car burns in that hold-up. The fuel of a lap agrees within 1 %
            # (the fuel figures' own target), the times exactly.
            for got, want in zip(replayed, self.live_laps):
                self.assertAlmostEqual(float(got["fuel"]), float(want["fuel"]),
                                       delta=1e-2 * float(want["fuel"]))
            fields = ("key", "time", "s1", "s2", "s3")
            swing = pace_swing(self.capture.frames, chosen.group(1))
            if swing <= EVEN_PACE:
                fields += ("marks", "best")
            else:
                print("the capture's pace swung by %.1f %% (over %.0f %%): its replay's even clock "
                      "moves the car, so the laps' marks and the best lap are not compared"
                      % (100 * swing, 100 * EVEN_PACE))
            self.assertEqual([{f: row[f] for f in fields} for row in replayed],
                             [{f: row[f] for f in fields} for row in self.live_laps])
            self.assertEqual(code, 0, err)
            self.assertIn("replayed %d datagrams" % total, out)
            self.assertEqual((counts["sent"], counts["skipped"]), (total, 0))
        finally:
            browser.quit()

    def test_6_a_later_session_there_has_the_map_at_once_and_the_best_lap_from_before(self):
        # The page's origin (its address and port) is what the browser keeps the laps for: the
        # replay, a later session on the same track, is served where the live one was.
        port = self.bridge.http_port
        self.bridge.stop()
        best = min(self.truth, key=self.truth.get)
        with WebBridge(harness.BUILD, "--replay", "laps.pcap", "--speed", str(REPLAY_SPEED),
                       port=None, http_port=str(port)) as replay:
            self.browser.get(replay.url)
            # The kept session is shown first; the replay's first records start a new one.
            self.assertTrue(wait_until(lambda: [r["key"] for r in self.laps(self.browser)] == ["T"],
                                       timeout=10), self.laps(self.browser))
            self.assertEqual(self.browser.execute_script(READ_MAP)["drawn"], "1")
            self.assertEqual(self.browser.execute_script(
                "return window.corvantis.laps.session.state.laps.length"), 0)
            kept = self.laps(self.browser)[0]
            self.assertAlmostEqual(float(kept["time"]), self.truth[best], delta=0.0006)
            self.assertTrue(kept["chosen"] is False)
            wait_until(lambda: len(self.laps(self.browser)) > len(self.truth), timeout=30)
            self.assertEqual([r["key"] for r in self.laps(self.browser)],
                             ["L%d" % n for n in sorted(self.truth)] + ["T"])


if __name__ == "__main__":
    harness.main()
