"""The dashboard page in a real browser (Debian's Chromium through Selenium), served by the real
corvantis_web.exe under Wine and fed datagrams on loopback: records built here from the build's
field table, and the real plug-in driven by the simulated host. Everything is read from the DOM,
as a person would read the page."""
import math
import os
import shutil
import subprocess
import threading
import time
import unittest

import harness
import ws_client
from page_support import LINK_TEST_TAG, RecordLayout, Sender, chromium, http_answer, status_of
from web_bridge import WebBridge

PACE = 0.025  # the plug-in's 40 datagrams a second
DASH = "–"

# A car being driven, with every field the page shows set to a value that is easy to spot.
KNOWN = {
    "sessionTime": 754.25, "sessionEndTime": 1800.0, "lapNumber": 7, "lapStartTime": 700.0,
    "localVelocity": [30.0, 0.0, -40.0],  # 50 m/s: 180 km/h, 111.8 mph
    "gear": 3, "engineRpm": 7300.0, "engineMaxRpm": 7500.0,
    "unfilteredThrottle": 0.8, "unfilteredBrake": 0.25, "unfilteredClutch": 0.1,
    "unfilteredSteering": -0.5, "fuel": 42.5,
    "engineWaterTemperature": 88.4, "engineOilTemperature": 101.6,
    "tyreTemperatureLeft": [70.0, 80.0, 90.0, 100.0],
    "tyreTemperatureCentre": [71.0, 81.0, 91.0, 101.0],
    "tyreTemperatureRight": [40.0, 82.0, 92.0, 130.0],
    "tyrePressure": [170.5, 171.5, 172.5, 173.5], "tyreWear": [0.955, 0.9, 0.85, 0.8],
    "brakeTemperature": [310.0, 420.0, 530.0, 640.0],
    "playerSector": 1, "playerIndex": 5, "vehicleCount": 8,
    "playerCurrentSector1": 31.0, "playerCurrentSector2": 64.0,
    "playerLastSector1": 30.5, "playerLastSector2": 63.0, "playerLastLapTime": 96.25,
    "playerBestSector1": 30.125, "playerBestSector2": 62.5, "playerBestLapTime": 95.75,
    "place": [2, 5, 8, 1, 4, 3, 7, 6], "timeBehindNext": [123, 45, -25536, 0, 99, 250, -69, 88],
    "bestLapTime": [9575, 9600, 9700, 9550, 9590, 9577, -100, 9650],
    "yellowFlagState": 0, "sectorFlag": [0, 1, 0],
    "ambientTemperature": 21.5, "trackTemperature": 30.4, "rainSeverity": 0.2,
    "cloudDarkness": 0.5, "onPathWetness": 0.1,
}

# What the page shows for KNOWN, by data-field name.
SHOWN = {
    "speed": "180", "gear": "3", "rpm": "7300", "maxRpm": "7500", "throttle": "80",
    "brake": "25", "clutch": "10", "steering": "-50", "fuel": "42.5", "water": "88",
    "oil": "102", "lap": "7", "place": "3", "cars": "8", "sector": "2", "clock": "12:34",
    "remaining": "17:25",
    "current.s1": "31.000", "current.s2": DASH, "current.s3": DASH, "current.lap": "54.250",
    "last.s1": "30.500", "last.s2": "32.500", "last.s3": "33.250", "last.lap": "1:36.250",
    "best.s1": "30.125", "best.s2": "32.375", "best.s3": "33.250", "best.lap": "1:35.750",
    "air": "21.5", "track": "30.4", "rain": "20", "clouds": "50", "wetness": "10",
}
# Cars in running order: (entry, gap ahead, best lap), from place, timeBehindNext, bestLapTime.
# Car 6's gap is the simulator's unset -0.7 s; car 2's is 400.00 s, past what int16 holds.
ORDER = [("3", DASH, "1:35.500"), ("0", "+1.23", "1:35.750"), ("5", "+2.50", "1:35.770"),
         ("4", "+0.99", "1:35.900"), ("1", "+0.45", "1:36.000"), ("7", "+0.88", "1:36.500"),
         ("6", DASH, DASH), ("2", "+400.00", "1:37.000")]

READ_PAGE = """
const seen = {};
// What the driver sees of each value: the element in the view shown, else the first.
const values = {}, numbers = {};
for (const e of document.querySelectorAll('[data-field]')) {
  const name = e.dataset.field;
  if (name in values && !(e.offsetParent !== null && !seen[name])) continue;
  values[name] = e.textContent;
  if (e.hasAttribute('data-value')) numbers[name] = e.dataset.value;
  if (e.offsetParent !== null) seen[name] = true;
}
const wheels = [...document.querySelectorAll('[data-wheel]')].map((w) =>
    Object.fromEntries([...w.querySelectorAll('[data-part]')].map((e) => [e.dataset.part, e.textContent])));
const order = [...document.querySelectorAll('#order-rows tr')].map((tr) =>
    [tr.dataset.car, tr.children[2].textContent, tr.children[3].textContent, tr.classList.contains('player')]);
const flags = Object.fromEntries([...document.querySelectorAll('.flag')].map((e) => [e.id, e.dataset.flag]));
return {values, numbers, view: document.body.dataset.view, wheels, order, flags, shift: document.getElementById('shift').dataset.on,
        status: document.getElementById('status').dataset.state,
        live: document.body.dataset.live, records: Number(document.body.dataset.records || 0),
        noData: !document.getElementById('nodata').hidden,
        wake: document.getElementById('wake').dataset.state,
        units: [...document.querySelectorAll('[data-unit]')].map((e) => e.textContent),
        stats: window.corvantis && window.corvantis.stats};
"""


class Feeder:
    """Sends a datagram to the bridge at the plug-in's pace from a thread; the datagram can be
    swapped while it runs. Stops by itself after `limit` seconds."""

    def __init__(self, port, datagram, limit=60):
        self.sender = Sender(port)
        self.datagram = datagram
        self.sent = 0
        self.stopping = threading.Event()
        self.deadline = time.monotonic() + limit
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.stopping.is_set() and time.monotonic() < self.deadline:
            self.sender.send(self.datagram)
            self.sent += 1
            self.stopping.wait(PACE)

    def stop(self):
        self.stopping.set()
        self.thread.join(5)
        self.sender.close()


def until(predicate, timeout=10, step=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)


class DashboardPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.layout = RecordLayout(harness.BUILD)
        cls.bridge = WebBridge(harness.BUILD)
        cls.browser = chromium(1280, 800)
        cls.browser.get(cls.bridge.url)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.bridge.stop()

    def setUp(self):
        self.feeder = None

    def tearDown(self):
        if self.feeder:
            self.feeder.stop()

    def page(self, browser=None):
        return (browser or self.browser).execute_script(READ_PAGE)

    def feed(self, values, **changes):
        datagram = self.layout.record(dict(values, **changes))
        if self.feeder:
            self.feeder.datagram = datagram
        else:
            self.feeder = Feeder(self.bridge.udp_port, datagram)

    def shows(self, check, timeout=10, browser=None):
        """Waits until check(page) holds and returns that page; fails with the last one."""
        seen = {}

        def holds():
            seen["page"] = self.page(browser)
            return check(seen["page"])

        if not until(holds, timeout):
            self.fail("the page never showed it: %r" % seen["page"])
        return seen["page"]

    def test_page_shows_every_value_of_a_known_record(self):
        self.browser.get_log("browser")  # drops what earlier tests left there
        self.browser.refresh()
        self.feed(KNOWN)
        page = self.shows(lambda p: p["values"]["speed"] == "180" and len(p["order"]) == 8)
        self.assertEqual({name: page["values"][name] for name in SHOWN}, SHOWN)
        self.assertEqual((page["status"], page["live"], page["noData"]), ("live", "1", False))
        self.assertEqual(page["shift"], "1")  # 7300 of 7500 rpm
        self.assertEqual(page["flags"], {"flag-course": "0", "flag-s1": "0", "flag-s2": "1",
                                         "flag-s3": "0"})
        self.assertEqual([(w["left"], w["centre"], w["right"]) for w in page["wheels"]],
                         [("70", "71", "40"), ("80", "81", "82"), ("90", "91", "92"),
                          ("100", "101", "130")])
        self.assertEqual([w["pressure"] for w in page["wheels"]], ["170.5", "171.5", "172.5", "173.5"])
        self.assertEqual([w["wear"] for w in page["wheels"]], ["95.5", "90.0", "85.0", "80.0"])
        self.assertEqual([w["brake"] for w in page["wheels"]], ["310", "420", "530", "640"])
        self.assertEqual([row[:3] for row in page["order"]], [list(o) for o in ORDER])
        self.assertEqual([row[0] for row in page["order"] if row[3]], ["5"])

        # Coloured by heat: the front left's right side (40 °C) blue, the rear right's (130 °C) red.
        colours = self.browser.execute_script(
            "return [...document.querySelectorAll('[data-part=right]')].map((e) => "
            "getComputedStyle(e).backgroundColor.match(/\\d+/g).map(Number))")
        (cold_red, _, cold_blue), (hot_red, _, hot_blue) = colours[0][:3], colours[3][:3]
        self.assertGreater(cold_blue, cold_red)
        self.assertGreater(hot_red, hot_blue)
        # Nothing went wrong on the way: no script error, nothing the bridge's content security
        # policy refused.
        self.assertEqual([e for e in self.browser.get_log("browser") if e["level"] == "SEVERE"], [])

    def test_values_that_read_differently(self):
        cases = [
            ({"gear": -1}, "gear", "R"),
            ({"gear": 0}, "gear", "N"),
            ({"gear": 6}, "gear", "6"),
            ({"playerBestLapTime": -1.0}, "best.lap", DASH),  # no lap yet
            ({"playerLastSector2": -1.0}, "last.s2", DASH),
            ({"playerSector": 2}, "current.s2", "33.000"),
            ({"playerIndex": 70}, "place", DASH),  # the player's entry is beyond the 64 cars
            ({"engineRpm": 5000.0}, "rpm", "5000"),
            ({"unfilteredSteering": -0.001}, "steering", "0"),  # no minus zero
        ]
        for changes, name, text in cases:
            with self.subTest(changes=changes):
                self.feed(KNOWN, **changes)
                self.shows(lambda p: p["values"][name] == text)
        self.feed(KNOWN, engineRpm=5000.0)
        self.assertEqual(self.shows(lambda p: p["values"]["rpm"] == "5000")["shift"], "0")

    def test_units_switch_and_the_browser_remembers_them(self):
        self.feed(KNOWN)
        self.shows(lambda p: p["values"]["speed"] == "180")
        try:
            self.browser.find_element("id", "unit-speed").click()
            self.browser.find_element("id", "unit-temp").click()
            mph = self.shows(lambda p: p["values"]["speed"] == "112")
            self.assertEqual((mph["values"]["water"], mph["values"]["air"]), ("191", "70.7"))
            self.assertEqual(set(mph["units"]), {"mph", "°F"})
            self.browser.refresh()
            again = self.shows(lambda p: p["values"]["speed"] == "112")
            self.assertEqual(again["values"]["oil"], "215")
        finally:
            self.browser.execute_script("localStorage.clear()")
            self.browser.refresh()
        self.shows(lambda p: p["values"]["speed"] == "180" and p["values"]["water"] == "88")

    def test_a_changed_setting_shows_the_record_again_and_feeds_nothing(self):
        self.feed(KNOWN)
        self.shows(lambda p: p["values"]["speed"] == "180" and p["live"] == "1")
        self.feeder.stop()
        self.feeder = None
        # What the datagrams fed: the trace's points and the laps' calls, counted from here on.
        fed = """return [Number(document.getElementById('trace').dataset.points), window.corvantis.laps.taken,
                    Number(document.body.dataset.records)];"""
        self.browser.execute_script(fed)
        time.sleep(0.2)  # a datagram still on its way
        before = self.browser.execute_script(fed)
        try:
            self.browser.find_element("id", "unit-speed").click()
            self.shows(lambda p: p["values"]["speed"] == "112")
            self.browser.execute_script(
                "const e = document.querySelector('[data-band=\"tyreTemperature.high\"]'); "
                "e.value = '140'; e.dispatchEvent(new Event('change'));")
            self.assertTrue(until(lambda: self.browser.execute_script(
                "return document.querySelectorAll('#alerts li').length === 0")))
            self.assertEqual(self.browser.execute_script(fed), before)
        finally:
            self.browser.execute_script("localStorage.clear()")
            self.browser.refresh()

    def test_no_data_when_datagrams_stop_and_live_again_when_they_return(self):
        self.feed(KNOWN)
        self.assertIn(self.shows(lambda p: p["live"] == "1")["wake"], ("held", "tap"))
        self.feeder.stop()
        self.feeder = None
        stopped = time.monotonic()
        # Quiet for well under a second is not "no data" yet.
        time.sleep(0.3)
        self.assertEqual(self.page()["live"], "1")
        page = self.shows(lambda p: p["noData"], timeout=5)
        self.assertGreater(time.monotonic() - stopped, 0.9)
        self.assertEqual((page["live"], page["wake"]), ("0", "off"))
        no_data = self.browser.find_element("id", "nodata")
        self.assertTrue(no_data.is_displayed())
        self.assertIn("preferences.ini sends to this computer", no_data.text)  # what to check
        self.feed(KNOWN, lapNumber=8)
        page = self.shows(lambda p: not p["noData"] and p["values"]["lap"] == "8")
        self.assertEqual(page["live"], "1")

    def test_page_reconnects_by_itself_when_the_bridge_restarts(self):
        self.feed(KNOWN)
        before = self.shows(lambda p: p["live"] == "1")["stats"]["connections"]
        self.bridge.stop()
        self.shows(lambda p: p["noData"] and p["status"] == "reconnecting", timeout=10)
        cls = type(self)
        cls.bridge = WebBridge(harness.BUILD, port=self.bridge.udp_port,
                               http_port=self.bridge.http_port)
        self.feed(KNOWN, lapNumber=9)
        page = self.shows(lambda p: p["live"] == "1" and p["values"]["lap"] == "9", timeout=20)
        self.assertEqual(page["stats"]["connections"], before + 1)

    def test_link_test_the_plugins_empty_record_and_the_extended_length(self):
        self.feed(KNOWN)
        self.shows(lambda p: p["status"] == "live" and p["values"]["lap"] == "7")
        self.feeder.stop()
        self.feeder = None
        link = bytearray(512)
        link[0:4] = self.layout.record({"sourceTag": LINK_TEST_TAG})[0:4]
        # (datagram, status, lap shown): neither the link test nor the empty record replaces
        # the last record's values; a 1500-byte datagram is the record and zeros.
        cases = [(bytes(link), "link-test", "7"), (bytes(self.layout.size), "waiting", "7"),
                 (self.layout.record(dict(KNOWN, lapNumber=15), length=1500), "live", "15"),
                 (self.layout.record(KNOWN), "live", "7")]
        for datagram, state, lap in cases:
            with self.subTest(state=state, length=len(datagram)):
                sender = Sender(self.bridge.udp_port)
                sender.send(datagram)
                sender.close()
                page = self.shows(lambda p: p["status"] == state and p["values"]["lap"] == lap)
                self.assertEqual(page["values"]["speed"], "180")

    def test_bad_requests_are_refused_while_the_page_keeps_updating(self):
        get = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"
        cases = [
            ("garbage", b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + bytes(200) + b"\r\n\r\n"),
            ("not a method of the page", b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nstop"),
            ("unknown file", b"GET /settings.ini HTTP/1.1\r\nHost: x\r\n\r\n"),
            ("out of the root", b"GET /../../../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n"),
            ("oversized header", get + b"X-Fill: " + b"a" * 70000 + b"\r\n\r\n"),
            ("too many headers", get + b"".join(b"X-%d: 1\r\n" % i for i in range(300)) + b"\r\n"),
            ("upgrade elsewhere", b"GET /admin HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\n"
             b"Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
             b"Sec-WebSocket-Version: 13\r\n\r\n"),
        ]
        self.feed(KNOWN, lapNumber=100)
        self.shows(lambda p: p["values"]["lap"] == "100")
        for lap, (name, request) in enumerate(cases, 101):
            with self.subTest(name):
                status = status_of(http_answer(self.bridge.http_port, request))
                self.assertTrue(status is not None and 400 <= status < 500, status)
                self.feed(KNOWN, lapNumber=lap)
                self.shows(lambda p: p["values"]["lap"] == str(lap) and p["live"] == "1")
        self.assertEqual(status_of(http_answer(self.bridge.http_port, get + b"\r\n")), 200)

    def test_twenty_clients_at_once_all_update(self):
        # Four pages in windows of one browser and sixteen light WebSocket clients.
        browser = self.browser
        windows = [browser.current_window_handle]
        for _ in range(3):
            browser.switch_to.new_window("window")
            browser.get(self.bridge.url)
            windows.append(browser.current_window_handle)
        # From several addresses, under the bridge's limit per address.
        light = [ws_client.Client("127.0.0.1", self.bridge.http_port,
                                  source="127.0.0.%d" % (10 + n // 4)) for n in range(16)]
        last = {}

        def read(client, index):
            lap = self.layout.fields["lapNumber"]["offset"]
            try:
                while last.get(index) != 2039:
                    message = client.receive()[1]
                    last[index] = int.from_bytes(message[lap:lap + 4], "little", signed=True)
            except (ws_client.Closed, OSError):
                pass

        readers = [threading.Thread(target=read, args=(c, i), daemon=True)
                   for i, c in enumerate(light)]
        for reader in readers:
            reader.start()
        try:
            for lap in range(2000, 2040):
                self.feed(KNOWN, lapNumber=lap)
                time.sleep(PACE)
            for reader in readers:
                reader.join(10)
            self.assertEqual(last, {i: 2039 for i in range(16)})
            for window in windows:
                browser.switch_to.window(window)
                self.shows(lambda p: p["values"]["lap"] == "2039" and p["live"] == "1")
        finally:
            for client in light:
                client.close()
            for window in windows[1:]:
                browser.switch_to.window(window)
                browser.close()
            browser.switch_to.window(windows[0])

    def test_six_browsers_of_their_own_all_get_the_page_and_update(self):
        # Each browser keeps several connections open after loading the page, six of them
        # more than the bridge's limit: the waiting ones make room for the next browser.
        self.feed(KNOWN, lapNumber=3000)
        others = []
        try:
            for _ in range(5):
                others.append(chromium(1280, 800))
                others[-1].get(self.bridge.url)
            for lap in (3001, 3002):
                self.feed(KNOWN, lapNumber=lap)
                for browser in [self.browser] + others:
                    self.shows(lambda p: p["values"]["lap"] == str(lap) and p["live"] == "1",
                               timeout=20, browser=browser)
        finally:
            for browser in others:
                browser.quit()

    def test_portrait_phone_and_landscape_tablet_layouts(self):
        # Forty cars, the player's car 35th: its row must be in view without scrolling by hand.
        cars = 40
        self.feed(KNOWN, vehicleCount=cars, playerIndex=20,
                  place=[(i + 15) % cars + 1 for i in range(cars)],
                  timeBehindNext=[50] * cars, bestLapTime=[9600] * cars)
        geometry = """
            const box = (id) => document.getElementById(id).getBoundingClientRect();
            const row = document.querySelector('#order-rows tr.player').getBoundingClientRect();
            const list = box('order-scroll');
            return {overflow: document.documentElement.scrollWidth - window.innerWidth,
                    drive: box('drive'), timing: box('timing'), order: box('order'),
                    rowInList: row.top >= list.top - 1 && row.bottom <= list.bottom + 1};"""
        try:
            for name, width, height in (("phone", 412, 915), ("tablet", 1280, 800)):
                with self.subTest(name):
                    self.browser.set_window_size(width, height)
                    self.shows(lambda p: len(p["order"]) == cars and p["values"]["place"] == "36")
                    shape = until(lambda: self.browser.execute_script(geometry))
                    self.assertLessEqual(shape["overflow"], 0)
                    self.assertTrue(shape["rowInList"], shape)
                    if name == "phone":  # one column: the car, the times, the running order
                        self.assertGreaterEqual(shape["timing"]["top"], shape["drive"]["bottom"])
                        self.assertGreaterEqual(shape["order"]["top"], shape["timing"]["bottom"])
                    else:  # the running order beside the car
                        self.assertGreaterEqual(shape["order"]["left"], shape["drive"]["right"])
                        self.assertLess(shape["order"]["top"], shape["drive"]["bottom"])
        finally:
            self.browser.set_window_size(1280, 800)

    def test_views_from_the_menu_and_the_address_remembered_per_device(self):
        self.feed(KNOWN)
        shown = lambda: self.browser.execute_script(
            "return [...document.querySelectorAll('[data-views]')].filter((e) => !e.hidden).map((e) => e.id)")
        try:
            self.browser.get(self.bridge.url + "?view=drive")
            page = self.shows(lambda p: p["view"] == "drive" and p["values"]["speed"] == "180")
            self.assertEqual(shown(), ["big"])
            self.assertEqual((page["values"]["gear"], page["values"]["place"]), ("3", "3"))
            # Nothing derived is known from one record over and over: a dash, no number.
            self.assertEqual((page["values"]["delta"], page["numbers"]["delta"]), (DASH, ""))
            self.assertEqual(page["numbers"]["fuelLapsLeft"], "")
            from selenium.webdriver.support.ui import Select
            Select(self.browser.find_element("id", "view-menu")).select_by_value("timing")
            self.shows(lambda p: p["view"] == "timing")
            self.assertEqual(shown(), ["race", "timing", "order"])
            self.browser.get(self.bridge.url)  # no view in the address: the one chosen last
            self.shows(lambda p: p["view"] == "timing" and len(p["order"]) == 8)
        finally:
            self.browser.execute_script("localStorage.clear()")
            self.browser.get(self.bridge.url)
        self.assertEqual(self.shows(lambda p: p["view"] == "full")["view"], "full")

    def test_warnings_outside_the_bands_the_user_sets(self):
        # KNOWN: the rear right tyre's right side at 130 °C, above the 110 °C band.
        self.feed(KNOWN)
        warnings = lambda: self.browser.execute_script(
            "return [...document.querySelectorAll('#alerts li')].map((e) => e.dataset.warning + ' ' + e.textContent)")
        self.assertEqual(until(warnings), ["tyreTemperature.3.high RR tyre high 130°C"])
        try:
            self.browser.execute_script("document.getElementById('bands').open = true")
            enter = ("const e = document.querySelector(arguments[0]); e.value = arguments[1]; "
                     "e.dispatchEvent(new Event('change'));")
            self.browser.execute_script(enter, '[data-band="tyreTemperature.high"]', "140")
            self.assertTrue(until(lambda: warnings() == []))
            self.browser.execute_script(enter, '[data-band="tyrePressure.low"]', "172")
            self.assertEqual(until(lambda: len(warnings()) == 2 and warnings()),
                             ["tyrePressure.0.low FL pressure low 171 kPa",
                              "tyrePressure.1.low FR pressure low 172 kPa"])
            self.browser.refresh()
            self.assertEqual(len(until(lambda: len(warnings()) == 2 and warnings())), 2)
        finally:
            self.browser.execute_script("localStorage.clear()")
            self.browser.refresh()

    def test_full_screen_button(self):
        button = self.browser.find_element("id", "fullscreen")
        button.click()
        self.assertTrue(until(lambda: self.browser.execute_script(
            "return document.fullscreenElement === document.documentElement")))
        button.click()
        self.assertTrue(until(lambda: self.browser.execute_script(
            "return document.fullscreenElement === null")))


class WakeLockFallback(unittest.TestCase):
    """Where the browser offers no Wake Lock API (plain HTTP on a LAN), the page asks for a tap
    and keeps the screen on with NoSleep.js's video from then on."""

    def test_a_tap_keeps_the_screen_on_without_the_wake_lock_api(self):
        layout = RecordLayout(harness.BUILD)
        bridge = WebBridge(harness.BUILD)
        browser = chromium(412, 915)
        feeder = None
        try:
            browser.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {
                "source": "delete Navigator.prototype.wakeLock;"})
            browser.get(bridge.url)
            feeder = Feeder(bridge.udp_port, layout.record(KNOWN))
            wake = lambda: browser.execute_script(
                "return [document.getElementById('wake').dataset.state, 'wakeLock' in navigator]")
            self.assertEqual(until(lambda: wake()[0] == "tap" and wake()), ["tap", False])
            browser.find_element("id", "speed").click()
            self.assertEqual(until(lambda: wake()[0] == "held" and wake()), ["held", False])
            feeder.stop()
            feeder = None
            self.assertEqual(until(lambda: wake()[0] == "off" and wake(), timeout=5), ["off", False])
            # Live again: the video plays again without another tap.
            feeder = Feeder(bridge.udp_port, layout.record(KNOWN))
            self.assertEqual(until(lambda: wake()[0] == "held" and wake()), ["held", False])
        finally:
            if feeder:
                feeder.stop()
            browser.quit()
            bridge.stop()


class SimulatedRace(unittest.TestCase):
    """The real plug-in in the simulated host, sending to the bridge: the page shows a race."""

    def test_page_shows_the_simulated_race(self):
        harness.reset_drive_root("ri1_plugins_out")
        bridge = WebBridge(harness.BUILD)
        browser = chromium(1280, 800)
        # The picture shows a 1280 x 800 tablet screen exactly, whatever the window's frame.
        browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": 1280, "height": 800, "deviceScaleFactor": 1, "mobile": False})
        plugin_dir = harness.scratch("plugin")
        harness.write_preferences(plugin_dir, port=bridge.udp_port)
        simhost = subprocess.Popen(
            [harness.WINE, os.path.join(harness.BUILD, "corvantis_simhost.exe"), "--dll",
             harness.windows_path(harness.dll_path()), "--workdir", "plugin", "--cars", "12",
             "--seconds", "12", "--seed", "3", "--start-at", "240"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            browser.get(bridge.url)
            read = lambda: browser.execute_script(READ_PAGE)
            racing = lambda p: p["live"] == "1" and len(p["order"]) == 12 and p["records"] > 200
            page = until(lambda: (lambda p: racing(p) and p)(read()), timeout=30)
            self.assertTrue(page, read())
            values = page["values"]
            self.assertGreater(float(values["speed"]), 50)
            self.assertIn(values["gear"], [str(g) for g in range(1, 7)])
            self.assertEqual(values["cars"], "12")
            self.assertIn(int(values["place"]), range(1, 13))
            self.assertEqual(sum(row[3] for row in page["order"]), 1)
            self.assertTrue(all(w["left"] != "" and float(w["pressure"]) > 0 for w in page["wheels"]))
            # The trace fills as the race goes on: nine seconds of it for the picture.
            points = lambda: browser.execute_script(
                "return Number(document.getElementById('trace').dataset.points)")
            self.assertGreater(until(lambda: points() > 350 and points(), timeout=20), 350)
            # The README's picture: written into the build tree; CORVANTIS_SCREENSHOT names
            # another place (docs/web_dashboard.png, see the README).
            shot = os.path.join(harness.BUILD, "web_dashboard.png")
            browser.save_screenshot(shot)
            if os.environ.get("CORVANTIS_SCREENSHOT"):
                shutil.copyfile(shot, os.environ["CORVANTIS_SCREENSHOT"])
            self.assertEqual(simhost.wait(60), 0)
            self.assertFalse(os.path.exists(os.path.join(harness.drive_root(), "ri1_plugins_out")))
        finally:
            if simhost.poll() is None:
                simhost.kill()
                simhost.wait()
            browser.quit()
            bridge.stop()


class DerivedValuesAgainstTruth(unittest.TestCase):
    """The real plug-in in the simulated host on a short track, through the bridge: what the page
    shows as the delta, the reference lap and the fuel per lap is what the host's truth says."""

    def test_delta_reference_and_fuel_match_the_hosts_truth(self):
        harness.reset_drive_root("ri1_plugins_out")
        bridge = WebBridge(harness.BUILD)
        browser = chromium(1280, 800)
        plugin_dir = harness.scratch("plugin")
        harness.write_preferences(plugin_dir, port=bridge.udp_port)
        truth_path = os.path.join(os.getcwd(), "truth.csv")
        browser.get(bridge.url)
        simhost = subprocess.Popen(
            [harness.WINE, os.path.join(harness.BUILD, "corvantis_simhost.exe"), "--dll",
             harness.windows_path(harness.dll_path()), "--workdir", "plugin", "--cars", "6",
             "--seconds", "75", "--seed", "4", "--track-length", "1000", "--truth", "truth.csv"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        seen = []
        try:
            read = "const r = window.corvantis.race; return [r.lap, r.lapDistance, r.referenceLap, " \
                   "document.querySelector('#race [data-field=delta]').dataset.value, " \
                   "document.querySelector('#race [data-field=fuelPerLap]').dataset.value];"
            while simhost.poll() is None:
                seen.append(browser.execute_script(read))
                time.sleep(0.2)
            self.assertEqual(simhost.wait(), 0)
        finally:
            if simhost.poll() is None:
                simhost.kill()
                simhost.wait()
            browser.quit()
            bridge.stop()
        truth = read_truth(truth_path)
        compared = 0
        for lap, distance, reference, delta, _ in seen:
            if delta == "" or lap not in truth["laps"] or reference not in truth["laps"]:
                continue
            want = truth["time_into"](lap, distance) - truth["time_into"](reference, distance)
            # The host's last steps before it ends: the page's clock runs on until it sees the
            # pause, past the truth's last row of the unfinished lap.
            if math.isnan(want) and "time" not in truth["laps"][lap]:
                continue
            self.assertAlmostEqual(float(delta), want, delta=0.05, msg=(lap, distance))
            compared += 1
        self.assertGreater(compared, 50)
        done = [n for n in truth["laps"] if "used" in truth["laps"][n]]
        self.assertEqual(seen[-1][2], min(done, key=lambda n: truth["laps"][n]["time"]))
        fuel = [float(s[4]) for s in seen if s[4] != ""]
        first = truth["laps"][1]["used"]
        self.assertAlmostEqual(fuel[0], first, delta=first * 0.01)


def read_truth(path):
    """The simulated host's truth: each lap's start, time and fuel used, and the true time into
    a lap at a distance."""
    rows = []
    with open(path) as f:
        next(f)
        for line in f:
            t, lap, distance, fuel = line.split(",")[:4]
            rows.append((float(t), int(lap), float(distance), float(fuel)))
    laps = {}
    length = 1000.0
    for i in range(1, len(rows)):
        (t0, lap0, d0, f0), (t1, lap1, d1, f1) = rows[i - 1], rows[i]
        if lap1 == lap0 + 1:
            share = (length - d0) / (length - d0 + d1)
            laps[lap1] = {"start": t0 + share * (t1 - t0), "fuel": f0 + share * (f1 - f0), "first": i}
    for n, lap in laps.items():
        if n + 1 in laps:
            lap["time"] = laps[n + 1]["start"] - lap["start"]
            lap["used"] = lap["fuel"] - laps[n + 1]["fuel"]
            lap["last"] = laps[n + 1]["first"] - 1

    def time_into(n, distance):
        lap = laps[n]
        last = lap.get("last", len(rows) - 1)
        if distance < rows[lap["first"]][2]:  # between the line and the lap's first step
            (ta, _, da, _) = rows[lap["first"]]
            return (ta - lap["start"]) * distance / da
        for i in range(lap["first"], last):
            if rows[i][2] <= distance < rows[i + 1][2]:
                (ta, _, da, _), (tb, _, db, _) = rows[i], rows[i + 1]
                return ta + (distance - da) / (db - da) * (tb - ta) - lap["start"]
        if distance >= rows[last][2] and "time" in lap:  # between the lap's last step and the line
            (ta, _, da, _) = rows[last]
            return ta - lap["start"] + (distance - da) / (length - da) * (lap["time"] - (ta - lap["start"]))
        return float("nan")

    return {"laps": laps, "time_into": time_into}


if __name__ == "__main__":
    harness.main()
