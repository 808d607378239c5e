"""The dashboard page on phones, upright and on their side, in every view of its menu, showing the
widest text each value can take: no value runs off the screen, out of its panel or into another
value, and the page never scrolls sideways. Debian's Chromium through Selenium, the page served
by the real corvantis_web.exe under Wine; the boxes are measured, not looked at.

Every value goes in through the page's own code: the record as a datagram built from the
build's field table and fed as a WebSocket message would be (window.corvantis.feed), the race
model's numbers set in its state and drawn again (window.corvantis.redraw), and the laps as a
race the browser kept, which a reload shows. The views and the values come from the page
itself: a new view in the menu or a new value on the page is measured with the rest."""
import base64
import os
import time
import unittest

import harness
from page_support import RecordLayout, chromium
from web_bridge import WebBridge

# Phones' screens in CSS pixels (a small one, a common Android, an iPhone, a large Android),
# each upright and on its side.
PHONES = [(320, 568), (360, 740), (390, 844), (412, 915)]
SCREENS = PHONES + [(height, width) for width, height in PHONES]

# Each value at its widest, as the page formats it. A glyph's width counts, not only the number
# of characters: "N" is the widest gear, "+" the wider sign, 64 the most cars the record holds.
CARS = 64
LAP_LENGTH = 1000.0
SESSION_TIME = 86399.0  # 23:59:59 into a 48-hour race: the clock and the time left both h:mm:ss
SESSION_END = 2 * SESSION_TIME
LAP = 9999
LONGEST_LAP = 3599.9  # 59:59.900, its sectors 19:59.9 each
RECORD = {
    "sessionNumber": 1, "gamePhase": 5, "inRealtime": 1, "lapLength": LAP_LENGTH,
    "sessionTime": SESSION_TIME, "sessionEndTime": SESSION_END,
    "lapNumber": LAP, "lapStartTime": SESSION_TIME - 3599.5,
    "gear": 0, "engineRpm": 19999.0, "engineMaxRpm": 19999.0,
    "unfilteredThrottle": 1.0, "unfilteredBrake": 1.0, "unfilteredClutch": 1.0,
    "unfilteredSteering": -1.0, "fuel": 999.9, "overheating": 1, "detached": 1,
    "engineWaterTemperature": 149.6, "engineOilTemperature": 149.6,  # 150 °C, 301 °F
    "tyreTemperatureLeft": [199.6] * 4, "tyreTemperatureCentre": [199.6] * 4,
    "tyreTemperatureRight": [199.6] * 4,  # 200 °C, 391 °F
    "tyrePressure": [288.8] * 4, "tyreWear": [1.0] * 4,
    "brakeTemperature": [1199.6] * 4,  # 1200 °C, 2191 °F
    "playerSector": 2, "playerCurrentSector1": 1199.9, "playerCurrentSector2": 2399.8,
    "playerLastSector1": 1199.9, "playerLastSector2": 2399.8, "playerLastLapTime": LONGEST_LAP,
    "playerBestSector1": 1199.9, "playerBestSector2": 2399.8, "playerBestLapTime": LONGEST_LAP,
    "vehicleCount": CARS, "playerIndex": CARS - 1, "place": list(range(1, CARS + 1)),
    # The widest gap the scoring can give: read unsigned past 327.67 s, +645.35.
    "timeBehindNext": [-1001] * CARS, "bestLapTime": [359999] * CARS,
    "yellowFlagState": 1, "sectorFlag": [1, 1, 1],
    "ambientTemperature": -28.8, "trackTemperature": 58.8,  # -19.8 °F, 137.8 °F
    "rainSeverity": 1.0, "cloudDarkness": 1.0, "onPathWetness": 1.0,
}
# 999 in either unit of speed (m/s).
SPEED = {"kmh": 999 / 3.6, "mph": 999 * 1609.344 / 3600}
# The race model's numbers.
RACE = {
    "delta": 99.99, "referenceLap": LAP - 1, "predictedLap": LONGEST_LAP, "sectorDelta": 99.99,
    "fuelPerLap": 99.99, "fuelLapsLeft": 999.9, "fuelToFinish": 9999.9,  # a 24-hour race's fuel
    "gapAhead": 645.35, "gapBehind": 645.35, "gapAheadTrend": 99.99, "gapBehindTrend": 99.99,
}
KEPT_LAPS = 3

# Stores the race the browser keeps for a reload: laps of the planted session, the first clean
# (the best, in bold), the others with every mark a lap can have, and a best lap at this track
# from another day, through the page's own store.
KEEP_RACE = """
const [session, lapNumbers, time, sectors, fuelUsed, done] = arguments;
Promise.all([import('/lap_store.mjs'), import('/race/session.mjs'), import('/race/laps.mjs'),
             import('/lap_traces.mjs')])
  .then(async ([store, sessions, ledger, traces]) => {
    // The line to the lap's end, and the time it took.
    const trace = (lap) => ({ lap, lapLength: session.lapLength, step: session.lapLength, count: 2,
      values: Object.fromEntries(traces.channels.map(({ name }) =>
        [name, name === 'time' ? [0, time] : [0, session.lapLength]])),
      filled: 2, holes: 0, lapTime: time });
    const marked = (on) => Object.fromEntries(ledger.markLabels.map(([key]) => [key, on]));
    const laps = lapNumbers.map((number, i) => ({ number, car: 1, time, sectors, fuelUsed,
      simulatorTime: time, checked: true, clean: i === 0, marks: marked(i > 0), trace: trace(number) }));
    const db = await store.openLapStore();
    await db.save({ version: sessions.snapshotVersion, car: 1, laps,
                    session: { ...session, key: sessions.sessionKey(session), lastLap: lapNumbers.at(-1) + 1,
                               bestSimulatorTime: null } });
    // The widest date of the row's label: two-digit day and month.
    const best = { number: lapNumbers[0], time, sectors, fuelUsed, marks: [], clean: true, trace: trace(0) };
    await db.saveTrack(session.lapLength, null, best, new Date(2025, 11, 28).getTime(), 'another day');
    db.db.close();
    done(null);
  }).catch((e) => done(String(e)));
"""

# Feeds the datagram, sets the race model's numbers and draws them: the page stays live and
# shows exactly these values while it is measured.
PLANT = """
const [datagram, race] = arguments;
const bytes = Uint8Array.from(atob(datagram), (c) => c.charCodeAt(0));
window.corvantis.feed(bytes.buffer, performance.now());
Object.assign(window.corvantis.race, race);
window.corvantis.redraw();
"""

# What is wrong with the page as laid out now, in words; [] when nothing is. Each value shown
# (every [data-field] element on screen) must lie inside the screen and its panel and clear of
# every other; its box is that of its text, which a cell of a fixed table may overrun (an
# element with no text: its own box). Nothing in the page scrolls sideways but what a form's
# field holds; a scroller may move its rows up and down, and a value scrolled out of sight is
# not on screen, one cut by the scroller's edge counts as far as it shows.
MEASURE = """
const [width] = arguments;
const faults = new Set();
const name = (e) => e.dataset.field + ' "' + e.textContent + '"';
const root = document.scrollingElement;
if (root.scrollWidth > width) faults.add('the page is ' + root.scrollWidth + ' px wide');
if (innerWidth !== width) faults.add('the browser shows the page ' + innerWidth + ' px wide');
for (const e of document.body.querySelectorAll(':not(input, select, textarea)')) {
  if (getComputedStyle(e).overflowX !== 'visible' && e.scrollWidth > e.clientWidth && e.checkVisibility())
    faults.add((e.id || e.className || e.tagName) + ' scrolls sideways (' + e.scrollWidth + ' px in ' +
               e.clientWidth + ')');
}
const slack = 0.5;
const inside = (box, outer) => box.left >= outer.left - slack && box.right <= outer.right + slack &&
                               box.top >= outer.top - slack && box.bottom <= outer.bottom + slack;
const shown = [];
for (const e of document.querySelectorAll('[data-field]')) {
  if (!e.checkVisibility({ visibilityProperty: true })) continue;
  const text = document.createRange();
  text.selectNodeContents(e);
  let r = text.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) r = e.getBoundingClientRect();
  if (r.width === 0 || r.height === 0) continue;
  const box = { left: r.left, right: r.right, top: r.top, bottom: r.bottom };
  for (let a = e.parentElement; a && a !== document.body; a = a.parentElement) {
    if (getComputedStyle(a).overflowY === 'visible') continue;
    const clip = a.getBoundingClientRect();
    box.top = Math.max(box.top, clip.top);
    box.bottom = Math.min(box.bottom, clip.bottom);
  }
  if (box.bottom - box.top <= slack) continue;
  if (box.left < -slack || box.right > width + slack)
    faults.add(name(e) + ' runs off the screen (' + Math.round(box.left) + ' to ' + Math.round(box.right) + ' px)');
  const panel = e.closest('.panel') || e.closest('header');
  if (panel && !inside(box, panel.getBoundingClientRect())) faults.add(name(e) + ' runs out of #' + panel.id);
  shown.push([e, box]);
}
for (let i = 0; i < shown.length; ++i) {
  for (let j = i + 1; j < shown.length; ++j) {
    const [a, p] = shown[i], [b, q] = shown[j];
    if (a.contains(b) || b.contains(a)) continue;
    const across = Math.min(p.right, q.right) - Math.max(p.left, q.left);
    const down = Math.min(p.bottom, q.bottom) - Math.max(p.top, q.top);
    if (across > slack && down > slack) faults.add(name(a) + ' overlaps ' + name(b));
  }
}
return [...faults];
"""


class PageWidths(unittest.TestCase):
    maxDiff = None  # every fault of a screen, in words

    @classmethod
    def setUpClass(cls):
        cls.layout = RecordLayout(harness.BUILD)
        cls.bridge = WebBridge(harness.BUILD)
        cls.browser = chromium()
        cls.browser.get(cls.bridge.url)
        error = cls.browser.execute_async_script(
            KEEP_RACE, {"number": 1, "lapLength": LAP_LENGTH, "endTime": SESSION_END, "time": SESSION_TIME},
            list(range(LAP - KEPT_LAPS, LAP)), LONGEST_LAP, [1199.9, 1199.9, 1200.1], 99.99)
        if error:
            raise AssertionError("the browser kept no race: " + error)
        cls.browser.refresh()

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.bridge.stop()

    def plant(self, speed_unit):
        datagram = self.layout.record(dict(RECORD, localVelocity=[SPEED[speed_unit], 0.0, 0.0]))
        self.browser.execute_script(PLANT, base64.b64encode(datagram).decode(), RACE)

    def units(self):
        return self.browser.execute_script(
            "const s = window.corvantis.settings; return [s.speed, s.temp];")

    def screen(self, width, height):
        landscape = width > height
        self.browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 2, "mobile": True,
            "screenOrientation": {"type": "landscapePrimary" if landscape else "portraitPrimary",
                                  "angle": 90 if landscape else 0}})

    def test_every_view_fits_every_phone_with_the_widest_values(self):
        from selenium.webdriver.support.ui import Select
        self.plant("kmh")
        # The kept laps and the track's best from another day, once the record goes on with the
        # kept session.
        deadline = time.monotonic() + 10
        while self.browser.execute_script(
                "return document.querySelectorAll('#lap-rows tr').length") < KEPT_LAPS + 1:
            self.assertLess(time.monotonic(), deadline, "the kept laps never showed")
            self.plant("kmh")
            time.sleep(0.1)
        menu = lambda: Select(self.browser.find_element("id", "view-menu"))
        views = [option.get_attribute("value") for option in menu().options]
        self.assertIn("drive", views)
        # Each unit in turn, switched as a driver would: km/h and °C, °F, mph, °C again.
        for button in (None, "unit-temp", "unit-speed", "unit-temp"):
            if button:
                self.browser.find_element("id", button).click()
            speed_unit, temp_unit = self.units()
            for view in views:
                menu().select_by_value(view)
                for width, height in SCREENS:
                    with self.subTest(view=view, screen="%dx%d" % (width, height),
                                      units=speed_unit + " " + temp_unit):
                        self.screen(width, height)
                        self.plant(speed_unit)
                        faults = self.browser.execute_script(MEASURE, width)
                        if faults:
                            self.browser.save_screenshot(os.path.join(
                                os.getcwd(), "widths-%s-%dx%d-%s-%s.png" % (
                                    view, width, height, speed_unit, temp_unit)))
                        self.assertEqual(faults, [])
        self.assertEqual(self.units(), ["mph", "C"])


if __name__ == "__main__":
    harness.main()
