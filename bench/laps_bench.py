"""Laps and the track, measured: a simulated race recorded once in real time and replayed
through corvantis_web --replay into the page in Chromium.

Usage: /usr/bin/python3 bench/laps_bench.py [--build BUILD] [--minutes 30] [--speed 50] [--reuse]

1. The live run: the simulated host drives the real plug-in through a race of --minutes at the
   real pace, sending to corvantis_web (127.0.0.1) with the page open in Chromium, and to two
   more devices (127.0.0.2 and .3) whose copies are captured (a pcap of both, and the first
   one's in the listener's recording format). The page's laps at the end are the live run's.
   --reuse takes the files of an earlier run in BUILD/laps-bench-run instead.
2. The same laps from the page's modules under node, fed the recording's datagrams at their
   recorded arrival times: a check that the page and its modules agree.
3. The replay: corvantis_web --replay RECORDING --speed X with the page in Chromium; its laps
   (times and sectors) against the live run's and the host's own lap times, and the rate
   achieved (datagrams a second, and recorded seconds per second).

Everything the run writes stays in BUILD/laps-bench-run: a Wine prefix of its own.
"""
import argparse
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, HERE)

from bench import boot_prefix, load_average, machine, nearest_rank  # noqa: E402
from page_support import Capture, chromium  # noqa: E402
from web_bridge import WebBridge, wait_until  # noqa: E402
from test_laps_page import host_lap_times  # noqa: E402

READ_LAPS = """
return [...document.querySelectorAll('#lap-rows tr')].filter((tr) => tr.dataset.lap.startsWith('L'))
  .map((tr) => {
    const v = (f) => Number(tr.querySelector('td[data-field="' + f + '"]').dataset.value);
    return { number: Number(tr.dataset.lap.slice(1)), time: v('time'), sectors: [v('s1'), v('s2'), v('s3')],
             marks: tr.querySelector('td[data-field="marks"]').dataset.value };
  });
"""
RECORDS = "return Number(document.body.dataset.records || 0)"
USAGE = """
const done = arguments[arguments.length - 1];
window.corvantis.laps.settled().then(() => navigator.storage.estimate()).then((e) => done(e.usage));
"""


def write_preferences(folder, port):
    with open(os.path.join(folder, "preferences.ini"), "w", newline="") as f:
        f.write("Android_IP1=127.0.0.1;\r\nAndroid_Port=%d;\r\nExtended_Buffer_Size=false;\r\n" % port)


def record_race(build, run_dir, scratch, env, minutes, temp):
    """The race at the real pace into the live page, race.pcap and race.corvrec; the host's
    lines in race-host.txt, the live page's laps in race-live-laps.json."""
    seconds = minutes * 60 + 5
    bridge = WebBridge(build, env=env, cwd=run_dir)
    capture = Capture(bridge.udp_port)
    browser = chromium(1280, 1600, user_data=os.path.join(temp, "live"))
    try:
        browser.get(bridge.url)
        wait_until(lambda: browser.execute_script("return document.body.dataset.source") == "live")
        plugin = os.path.join(scratch, "plugin")
        os.makedirs(plugin, exist_ok=True)
        with open(os.path.join(plugin, "preferences.ini"), "w", newline="") as f:
            f.write("Android_IP1=127.0.0.1;\r\nAndroid_IP2=127.0.0.2;\r\nAndroid_IP3=127.0.0.3;\r\n"
                    "Android_Port=%d;\r\nExtended_Buffer_Size=false;\r\nEnable_second_display=true;\r\n"
                    "Enable_third_display=true;\r\n" % bridge.udp_port)
        host = subprocess.run(
            [env["WINE"], os.path.join(build, "corvantis_simhost.exe"), "--dll",
             "Z:" + os.path.join(build, "CorvantisPlugin.dll").replace("/", "\\"),
             "--workdir", "plugin", "--seconds", str(seconds), "--seed", "3", "--verbose"],
            cwd=scratch, env=env, stdin=subprocess.DEVNULL, capture_output=True,
            timeout=seconds + 120)
        with open(os.path.join(run_dir, "race-host.txt"), "wb") as f:
            f.write(host.stdout)
        time.sleep(2)
        capture.stop()
        capture.write(os.path.join(run_dir, "race.pcap"))
        capture.write_recording(os.path.join(run_dir, "race.corvrec"), "127.0.0.2")
        browser.execute_async_script(USAGE)
        with open(os.path.join(run_dir, "race-live-laps.json"), "w") as f:
            json.dump({"laps": browser.execute_script(READ_LAPS),
                       "records": browser.execute_script(RECORDS)}, f)
    finally:
        browser.quit()
        bridge.stop()


def live_laps(build, recording):
    out = subprocess.run(["node", os.path.join(HERE, "laps_live.mjs"), recording, build],
                         capture_output=True, check=True)
    return json.loads(out.stdout)


def marks_of(lap):
    return lap["marks"] if isinstance(lap["marks"], str) else " ".join(lap["marks"])


def same_laps(a, b):
    """True when two lists of laps agree in number, time and sectors (float32 exact)."""
    if [x["number"] for x in a] != [y["number"] for y in b]:
        return False
    return all(abs(x["time"] - y["time"]) < 1e-6 and
               all(abs(p - q) < 1e-6 for p, q in zip(x["sectors"], y["sectors"])) for x, y in zip(a, b))


def marks_differ(a, b):
    """How many laps of two lists carry other marks."""
    return sum(marks_of(x) != marks_of(y) for x, y in zip(a, b))


def entries(path):
    """(arrival s, bytes) of every datagram of a recording."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"CORVREC1", path
    at, out = 8, []
    while len(data) - at >= 20:
        arrival, = struct.unpack_from("<Q", data, at)
        length, = struct.unpack_from("<I", data, at + 16)
        if len(data) - at - 20 < length:
            break
        out.append((arrival / 1e6, data[at + 20:at + 20 + length]))
        at += 20 + length
    return out


def write_recording(path, datagrams):
    with open(path, "wb") as f:
        f.write(b"CORVREC1")
        for arrival, data in datagrams:
            f.write(struct.pack("<Q4sHHI", int(round(arrival * 1e6)), bytes([127, 0, 0, 1]), 0, 0, len(data)))
            f.write(data)


def long_race(source, target, hours, every):
    """A race of `hours` from a recorded one: the grid and first lap as recorded, then its whole
    racing laps (from the start of lap 2 to the start of the last lap before the flag) again and
    again, each time with sessionTime and lapStartTime on by the laps' span and the lap number on
    by their count; every `every`-th datagram, arrivals `every` times closer (a host running
    that much faster than real time, the plug-in sending at its own pace)."""
    records = [(t, d) for t, d in entries(source) if len(d) >= 16 and struct.unpack_from("<f", d, 0)[0] == 306.0]
    lap = lambda d: struct.unpack_from("<i", d, 8)[0]
    start = next(i for i, (_, d) in enumerate(records) if lap(d) == 2)
    last_lap = lap(records[-1][1]) - 1
    end = next(i for i, (_, d) in enumerate(records) if lap(d) == last_lap)
    span_clock = struct.unpack_from("<f", records[end][1], 12)[0] - struct.unpack_from("<f", records[start][1], 12)[0]
    span_arrival = records[end][0] - records[start][0]
    laps = last_lap - 2
    if laps < 1:
        raise SystemExit("the recording holds no whole racing lap to lay end to end")
    out = list(records[:start])
    copy = 0
    while True:
        for arrival, data in records[start:end]:
            d = bytearray(data)
            session_time = struct.unpack_from("<f", d, 4)[0] + copy * span_clock
            if session_time > hours * 3600:
                break
            struct.pack_into("<f", d, 4, session_time)
            struct.pack_into("<i", d, 8, lap(data) + copy * laps)
            struct.pack_into("<f", d, 12, struct.unpack_from("<f", d, 12)[0] + copy * span_clock)
            struct.pack_into("<f", d, 56, hours * 3600)
            out.append((arrival + copy * span_arrival, bytes(d)))
        else:
            copy += 1
            continue
        break
    thinned = [(arrival / every, d) for arrival, d in out[::every]]
    write_recording(target, thinned)
    return len(thinned), thinned[-1][0] - thinned[0][0]


def replay_into_browser(build, env, run_dir, capture, speed, profile, timeout, opened):
    """Replays into a fresh Chromium; (browser, bridge, datagram count)."""
    bridge = WebBridge(build, "--replay", capture, "--speed", str(speed), port=None, env=env, cwd=run_dir)
    opened.append(bridge)
    total = int(re.search(r"replaying (\d+) datagrams", bridge.early.decode("latin-1")).group(1))
    browser = chromium(1280, 1600, user_data=profile)
    opened.append(browser)
    browser.get(bridge.url)
    if not wait_until(lambda: browser.execute_script(RECORDS) >= total, timeout=timeout, step=0.5):
        raise AssertionError("the page got %d of %d datagrams" % (browser.execute_script(RECORDS), total))
    return browser, bridge, total


def replay_rate(out):
    m = re.search(r"replayed (\d+) datagrams in ([\d.]+) s: ([\d.]+) a second, ([\d.]+) recorded seconds a second", out)
    return {"datagrams": int(m.group(1)), "seconds": float(m.group(2)), "per_second": float(m.group(3)),
            "pace": float(m.group(4))}


def overlay_timings(browser, clicks):
    """ms from a click on Overlay to every chart drawn, with the best lap and one other chosen."""
    rows = browser.execute_script(READ_LAPS)
    # The fastest lap without a mark, or the fastest of all when every lap has one.
    timed = [r for r in rows if not r["marks"]] or rows
    best = min(timed, key=lambda r: r["time"])["number"]
    other = next(r["number"] for r in reversed(timed) if r["number"] != best)
    # Each click rebuilds the table: every box is looked up afresh.
    for row in rows:
        box = lambda: browser.find_element("css selector", '#lap-rows tr[data-lap="L%d"] input' % row["number"])
        if box().is_selected() != (row["number"] in (best, other)):
            box().click()
    button = browser.find_element("id", "overlay-open")
    for _ in range(clicks):
        button.click()
        time.sleep(0.3)
    return browser.execute_script("return window.corvantis.laps.timings.slice()"), (best, other)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--minutes", type=float, default=30)
    parser.add_argument("--speed", type=float, default=50)
    parser.add_argument("--clicks", type=int, default=30)
    parser.add_argument("--hours", type=float, default=2)
    parser.add_argument("--reuse", action="store_true")
    parser.add_argument("--record-only", action="store_true")
    parser.add_argument("--run-dir", help="where the run keeps its files (default BUILD/laps-bench-run)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    run_dir = os.path.abspath(args.run_dir or os.path.join(build, "laps-bench-run"))
    os.makedirs(run_dir, exist_ok=True)
    prefix, scratch, env = boot_prefix(run_dir, build)
    if not args.reuse:
        started = time.monotonic()
        temp = tempfile.mkdtemp(prefix="corvantis-laps-bench-")
        try:
            record_race(build, run_dir, scratch, env, args.minutes, temp)
        finally:
            shutil.rmtree(temp, ignore_errors=True)
        print("recorded %.0f s" % (time.monotonic() - started))
    if args.record_only:
        return
    recording = os.path.join(run_dir, "race.corvrec")
    capture = os.path.join(run_dir, "race.pcap")
    if not os.path.exists(capture):
        capture = recording
    with open(os.path.join(run_dir, "race-host.txt"), encoding="latin-1") as f:
        host = host_lap_times(f.read())
    modules = live_laps(build, recording)
    live_file = os.path.join(run_dir, "race-live-laps.json")
    if os.path.exists(live_file):
        with open(live_file) as f:
            live_run = json.load(f)
        live = live_run["laps"]
    else:
        live_run, live = None, modules
    temp = tempfile.mkdtemp(prefix="corvantis-laps-bench-")
    opened = []  # browsers and bridges, closed whatever happens
    try:
        span = entries(recording)
        span = span[-1][0] - span[0][0]
        browser, bridge, total = replay_into_browser(build, env, run_dir, capture, args.speed,
                                                     os.path.join(temp, "replay"), span / args.speed * 4 + 120,
                                                     opened)
        replayed = browser.execute_script(READ_LAPS)
        timings, pair = overlay_timings(browser, args.clicks)
        usage_race = browser.execute_async_script(USAGE)
        code, out, err, counts = bridge.stop()
        rate = replay_rate(out)

        long_path = os.path.join(run_dir, "long-race.corvrec")
        long_count, long_span = long_race(recording, long_path, args.hours, 4)
        browser, bridge, _ = replay_into_browser(build, env, run_dir, long_path, 20,
                                                 os.path.join(temp, "long"), long_span / 20 * 4 + 120, opened)
        long_laps = browser.execute_script(READ_LAPS)
        usage_long = browser.execute_async_script(USAGE)
    finally:
        for thing in reversed(opened):
            try:
                thing.quit() if hasattr(thing, "quit") else thing.stop()
            except Exception:
                pass
        shutil.rmtree(temp, ignore_errors=True)

    timed = {lap["number"]: lap["time"] for lap in live}
    host_match = all(abs(timed[n] - t) < 0.0006 for n, t in host.items() if n in timed) and \
        set(host) <= set(timed)
    print("## Laps and the track: replay, overlay, stored laps\n")
    print("Machine: %s; load average before the run %s.\n" % (machine(), load_average()))
    print("| Measure | Figure | Target |")
    print("|---|---|---|")
    if live_run:
        print("| %.0f-minute race, live: the page in Chromium on corvantis_web during the race | "
              "%d laps from %d records, %s the host's own times (%d timed by the host) | |" %
              (args.minutes, len(live), live_run["records"],
               "all equal to" if host_match else "NOT equal to", len(host)))
    print("| the page's modules under node, fed the recording at its arrival times | %d laps, %s "
          "the live page's | |" % (len(modules), "identical to" if same_laps(modules, live) else "DIFFERENT from"))
    print("| the same race replayed at --speed %g into Chromium | %d of %d datagrams reached the page, "
          "%d skipped; laps %s the live run's (times and sectors); %d of %d laps with other marks | "
          "the same laps |" %
          (args.speed, total, total, counts.get("skipped", -1),
           "identical to" if same_laps(replayed, live) else "DIFFERENT from", marks_differ(replayed, live),
           len(live)))
    print("| marks, live / replayed | %s / %s | |" % (
        ", ".join("%d: %s" % (x["number"], marks_of(x)) for x in live if marks_of(x)) or "none",
        ", ".join("%d: %s" % (x["number"], marks_of(x)) for x in replayed if marks_of(x)) or "none"))
    print("| replay rate achieved | %.0f datagrams a second, %.1f recorded seconds a second "
          "(%.0f s for %.0f s) | %g |" % (rate["per_second"], rate["pace"], rate["seconds"], span, args.speed))
    print("| opening an overlay of laps %d and %d, click to charts drawn (%d clicks) | "
          "median %.1f ms, p95 %.1f ms, max %.1f ms | at most 100 ms |" %
          (pair[0], pair[1], len(timings), nearest_rank(timings, 0.5), nearest_rank(timings, 0.95), max(timings)))
    print("| stored laps, the %.0f-minute race | %.2f MB (navigator.storage.estimate) | |" % (args.minutes, usage_race / 1e6))
    print("| stored laps, a %g-hour race (%d datagrams, %d laps) | %.2f MB | at most 30 MB |" %
          (args.hours, long_count, len(long_laps), usage_long / 1e6))


if __name__ == "__main__":
    main()
