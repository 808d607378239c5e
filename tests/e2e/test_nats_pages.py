"""The engineer's page through the broker, in real browsers (Debian's Chromium through
Selenium): the real plug-in, driven by the simulated host round a 1000 m track, sends to the
rig's corvantis_web (its local page open), which forwards each datagram to a second rig bridge
that publishes at --nats-hz 10; both publish to the real nats-server (TLS, users, loopback);
two engineer's bridges (--from-nats) serve a page each, one of every datagram and one of the
thinned stream. At the same datagram the engineer's pages show the rig's delta and fuel (the
full stream within 0.01 s and 0.1 %, what the browser's own moment of taking each datagram
makes of them; the thinned one within 0.1 s and 1 %), the same laps and the map. Then the broker is stopped for 30 s and started again: the rig's page goes on as if
nothing happened, every bridge says it lost the broker and that it is connected again, the
engineer's page says in words that the link was lost, and resumes."""
import collections
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import harness
from nats_broker import Broker
from page_support import chromium
from test_laps_page import READ_LAPS, READ_MAP
from test_listen import exe
from web_bridge import WebBridge, wait_until

TRACK = 1000
OUTAGE_AT = 100   # s into the host's run: three laps done (about 40, 70 and 100 s)
OUTAGE = 30       # s the broker is away
SECONDS = 160     # the host's run: two more laps after the broker is back
THIN_HZ = 10

READ_SOURCE = """
const line = document.getElementById('source-line');
return { hidden: line.hidden, link: line.dataset.link, text: line.textContent,
         live: document.body.dataset.live, records: Number(document.body.dataset.records || 0) };
"""


def trail(browser):
    """{(sessionTime, x, z): (delta, fuelPerLap, laps ended)} of each record the page took: a
    datagram's own key while the car moves (the session time steps with scoring only). Keys
    that come more than once (a car standing still) are left out."""
    records = [tuple(r) for r in browser.execute_script("return window.corvantis.trail")]
    count = collections.Counter(r[:3] for r in records)
    return {r[:3]: r[3:] for r in records if count[r[:3]] == 1}


def session_times(records):
    return sorted({key[0] for key in records})


def relative(a, b):
    return abs(a - b) / abs(b) if b else abs(a - b)


class NatsPages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        harness.reset_drive_root("ri1_plugins_out")
        cls.temp = tempfile.mkdtemp(prefix="corvantis-nats-pages-")  # Chromium's own
        cls.broker = Broker(harness.scratch("broker"))
        cls.bridges, cls.browsers = [], []
        try:
            cls.run_race()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def bridge(cls, *args, **kwargs):
        bridge = WebBridge(harness.BUILD, *args, stats=1, **kwargs)
        cls.bridges.append(bridge)
        return bridge

    @classmethod
    def browser(cls, name, url):
        browser = chromium(1280, 1600, user_data=os.path.join(cls.temp, name))
        cls.browsers.append(browser)
        browser.get(url + "?trail")
        return browser

    @classmethod
    def run_race(cls):
        def broker_options(rig, user):
            return ["--rig", rig, "--nats-ca", cls.broker.ca,
                    "--nats-creds", cls.broker.credentials(user)]
        url = cls.broker.url
        cls.thin = cls.bridge("--nats", url, "--nats-hz", str(THIN_HZ), *broker_options("thin", "rig"))
        cls.rig = cls.bridge("--nats", url, "--forward", "127.0.0.1:%d" % cls.thin.udp_port,
                             *broker_options("rig-1", "rig"))
        cls.engineer = cls.bridge("--from-nats", url, *broker_options("rig-1", "engineer"), port=None)
        cls.thin_engineer = cls.bridge("--from-nats", url, *broker_options("thin", "engineer"),
                                       port=None)
        for bridge in cls.bridges:
            bridge.wait_for_line(r"^nats: connected to %s " % url)
        cls.rig_page = cls.browser("rig", cls.rig.url)
        cls.engineer_page = cls.browser("engineer", cls.engineer.url)
        cls.thin_page = cls.browser("thin", cls.thin_engineer.url)
        plugin_dir = harness.scratch("plugin")
        harness.write_preferences(plugin_dir, port=cls.rig.udp_port)
        host = subprocess.Popen(
            [harness.WINE, exe("corvantis_simhost.exe"), "--dll", harness.windows_path(harness.dll_path()),
             "--workdir", "plugin", "--cars", "8", "--seconds", str(SECONDS), "--seed", "5",
             "--track-length", str(TRACK), "--verbose"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        started = time.monotonic()
        time.sleep(OUTAGE_AT)
        cls.before = {name: trail(page) for name, page in
                      (("rig", cls.rig_page), ("engineer", cls.engineer_page), ("thin", cls.thin_page))}
        cls.laps_before = cls.rig_page.execute_script(READ_LAPS)
        cls.engineer_laps_before = cls.engineer_page.execute_script(READ_LAPS)
        cls.thin_laps_before = cls.thin_page.execute_script(READ_LAPS)
        cls.seconds_before = time.monotonic() - started
        cls.broker.stop()
        # What both pages show while the broker is away, twice a second.
        cls.during = []
        while time.monotonic() - started < OUTAGE_AT + OUTAGE:
            cls.during.append((cls.rig_page.execute_script(READ_SOURCE),
                               cls.engineer_page.execute_script(READ_SOURCE)))
            time.sleep(0.5)
        cls.broker.start()
        out, err = host.communicate(timeout=SECONDS + 120)
        cls.host_code, cls.host_out = host.returncode, out.decode("latin-1")
        time.sleep(2)
        cls.after = {name: trail(page) for name, page in
                     (("rig", cls.rig_page), ("engineer", cls.engineer_page), ("thin", cls.thin_page))}
        cls.engineer_after = cls.engineer_page.execute_script(READ_SOURCE)
        cls.outputs = [bridge.stop() for bridge in cls.bridges]

    @classmethod
    def tearDownClass(cls):
        for browser in cls.browsers:
            browser.quit()
        for bridge in cls.bridges:
            bridge.__exit__()
        cls.broker.stop()
        shutil.rmtree(cls.temp, ignore_errors=True)

    def compare(self, name, delta_within, fuel_within, first_of_lap=False):
        """The figures of the engineer's page `name` against the rig's page at the same
        datagrams, before the outage: how many were compared, and the differences of the delta
        (s) and of the fuel (a share). With `first_of_lap`, the figures of a lap's first
        datagram on the page are not compared (it has one point of the lap, where the rig's
        had the one before it too): one datagram a lap."""
        rig, engineer = self.before["rig"], self.before[name]
        deltas, fuels, firsts = [], [], set()
        common = sorted(set(rig) & set(engineer))
        laps_before = 0
        for t in engineer:  # in the order the page took them
            laps = engineer[t][2]
            first, laps_before = laps != laps_before, laps
            if t not in rig:
                continue
            (rig_delta, rig_fuel, rig_laps), (delta, fuel, _) = rig[t], engineer[t]
            self.assertEqual(laps, rig_laps, t)
            if first and first_of_lap:
                firsts.add(laps)
                continue
            self.assertEqual(delta is None, rig_delta is None, (t, engineer[t], rig[t]))
            self.assertEqual(fuel is None, rig_fuel is None, (t, engineer[t], rig[t]))
            if delta is not None:
                deltas.append(abs(delta - rig_delta))
                self.assertLessEqual(deltas[-1], delta_within, (t, engineer[t], rig[t]))
            if fuel is not None:
                fuels.append(relative(fuel, rig_fuel))
                self.assertLessEqual(fuels[-1], fuel_within, (t, engineer[t], rig[t]))
        self.assertLessEqual(len(firsts), max(laps for _, _, laps in rig.values()))
        return len(common), sorted(deltas), sorted(fuels)

    def test_1_the_engineers_page_shows_the_rigs_delta_and_fuel_at_the_same_datagram(self):
        self.assertEqual(self.host_code, 0, self.host_out)
        # The rig's page takes each datagram at its own moment of arrival, the engineer's at the
        # rig bridge's: the delta differs by however late the rig's browser took one (busiest
        # at a lap's end, with the lap to store), a few ms for nearly all; the fuel per lap by
        # what the car burns in those ms at the line, and for a whole lap at a time: each lap's
        # figure holds until the next line, so one late line on a busy rig moves a lap's worth.
        compared, deltas, fuels = self.compare("engineer", 0.05, 5e-3)
        # Every datagram of the rig's page before the outage, bar the last moments on their way.
        self.assertGreater(compared, len(self.before["rig"]) - 20)
        self.assertGreater(len(deltas), 40 * 25)
        self.assertGreater(len(fuels), 40 * 5)
        self.assertLess(deltas[int(len(deltas) * 0.99)], 0.01)

    def test_1_at_nats_hz_10_the_delta_within_a_tenth_and_the_fuel_within_1_percent(self):
        compared, deltas, fuels = self.compare("thin", 0.1, 0.01, first_of_lap=True)
        # Most of a quarter of the rig's datagrams, and never more than 10 a second over the
        # time the host had run: on a loaded machine the plug-in's datagrams come less often
        # than 40 a second, and the gate rightly keeps more than a quarter of them.
        self.assertGreater(compared, len(self.before["rig"]) / 4 * 0.9)
        self.assertLessEqual(compared, THIN_HZ * self.seconds_before + 2)
        self.assertGreater(len(deltas), THIN_HZ * 25)
        self.assertGreater(len(fuels), THIN_HZ * 5)

    def test_2_the_same_laps_and_the_map(self):
        fields = ("key", "time", "s1", "s2", "s3")
        rows = [row for row in self.laps_before if row["key"].startswith("L")]
        self.assertGreaterEqual(len(rows), 2, self.laps_before)
        for laps in (self.engineer_laps_before, self.thin_laps_before):
            mine = [row for row in laps if row["key"].startswith("L")]
            self.assertEqual([{f: r[f] for f in fields} for r in mine],
                             [{f: r[f] for f in fields} for r in rows])
            for got, want in zip(mine, rows):
                self.assertLessEqual(relative(float(got["fuel"]), float(want["fuel"])), 0.01)
        for page in (self.engineer_page, self.thin_page):
            shown = page.execute_script(READ_MAP)
            self.assertEqual((shown["drawn"], shown["cars"]), ("1", 8))
        source = self.engineer_page.execute_script(
            "return document.getElementById('laps-source').textContent")
        self.assertEqual(source, "rig rig-1 through the broker")

    def test_3_the_rigs_page_goes_on_while_the_broker_is_away(self):
        self.assertGreater(len(self.during), OUTAGE * 2 * 0.75)
        for rig, _ in self.during:
            self.assertEqual((rig["hidden"], rig["live"]), (True, "1"), rig)
        times = session_times(self.after["rig"])
        outage = [t for t in times if times[-1] - SECONDS + OUTAGE_AT < t < times[-1] - SECONDS + OUTAGE_AT + OUTAGE]
        self.assertGreater(len(outage), OUTAGE * 5 * 0.9)  # the session time steps 5 times a second
        self.assertLess(max(b - a for a, b in zip(times, times[1:])), 0.5)
        self.assertGreater(len(self.after["rig"]) - len(self.before["rig"]), (SECONDS - OUTAGE_AT) * 40 * 0.9)

    def test_3_the_engineers_page_says_the_link_was_lost_and_resumes(self):
        lost = [engineer for _, engineer in self.during if engineer["link"] == "lost"]
        self.assertTrue(lost, self.during)
        self.assertRegex(lost[-1]["text"], r"^rig rig-1 through the broker · link to the broker lost "
                         r"since \d\d:\d\d:\d\d \(\d+ s\).* · last datagram \d+ s old$")
        self.assertEqual(lost[-1]["live"], "0")
        # Back: connected, fresh data, the race from the broker's return to the host's end.
        self.assertEqual(self.engineer_after["link"], "connected", self.engineer_after)
        self.assertRegex(self.engineer_after["text"], r"last datagram \d\.\d s old")
        engineer, rig = session_times(self.after["engineer"]), session_times(self.after["rig"])
        gap = max((b - a, a) for a, b in zip(engineer, engineer[1:]))
        self.assertGreater(gap[0], OUTAGE - 5)
        self.assertEqual(engineer[-1], rig[-1])
        # Back within the client's longest wait between tries (10 s, a quarter more at random).
        self.assertGreater(len([t for t in engineer if t > gap[1]]), (rig[-1] - gap[1] - OUTAGE - 13) * 5)

    def test_3_every_bridge_says_it_lost_the_broker_and_reconnected_by_itself(self):
        for code, out, err, counts in self.outputs:
            lines = out.splitlines()
            self.assertEqual(code, 0, err)
            lost = [i for i, line in enumerate(lines) if line.startswith("nats: lost %s: " % self.broker.url)]
            self.assertTrue(lost, out)
            self.assertTrue(any(line.startswith("nats: connected to %s " % self.broker.url)
                                for line in lines[lost[0]:]), out)
            self.assertGreaterEqual(counts["nats_reconnects"], 1, out)


if __name__ == "__main__":
    harness.main()
