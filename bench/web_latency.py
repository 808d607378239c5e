"""From a datagram's arrival at corvantis_web to the dashboard page holding it, on loopback, with
the bridge under Wine and the page in Debian's Chromium. Prints the figures in Markdown.

Usage: /usr/bin/python3 bench/web_latency.py [--build BUILD] [--seconds 60] [--light 0] [--pages 1]
                                            [--field 0]

Datagrams go to the bridge at the plug-in's pace of 40 a second, each with its sequence number
in a float field (clutchRpm). The page, opened with ?probe=clutchRpm, keeps for each record it
receives that field's value, the moment its WebSocket message arrived and the moment the record
was decoded and shown in the DOM. Both are the browser's clock in ms since the epoch
(performance.timeOrigin + performance.now(), the system's real-time clock at the page's start
plus its monotonic clock since); the send time is Python's time.time() taken just before each
sendto, which on loopback hands the datagram to the bridge's socket before it returns. The
browser's clock is checked against Date.now() (the system clock read directly) at the end.
One light WebSocket client reads /live beside the page and times each message with the
sender's own clock: the bridge's share without the browser's. --light N adds N more. The light
clients run in a process of their own: threads beside the sender would hold up its sends
behind Python's interpreter lock, between the time taken and the sendto. --pages N opens the
page in N browsers (each a Chromium of its own, as N devices would be); the first is timed, and
every one must hold every record. --field N makes the datagrams a race of N cars round a
1000 m track, the player's telemetry and a scoring update every 8th datagram (5 a second), so
that the page's race model and the views it feeds (the relative among them) do their work on
the way; without it the record holds no session, and the model takes nothing from it.

The bridge's CPU time and its prefix's wineserver's (which carries every socket call of a Wine
program) are read from the scheduler's count in /proc over the sending window.

Everything the run writes stays in BUILD/web-latency-run: a Wine prefix of its own and the
browser's profile.
"""
import argparse
import json
import math
import os
import statistics
import subprocess
import struct
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))
sys.path.insert(0, HERE)

import ws_client  # noqa: E402
from bench import boot_prefix, cpu_seconds, print_run_header, quiet  # noqa: E402
from bench import wineserver_pid  # noqa: E402
from page_support import RecordLayout, Sender, chromium  # noqa: E402
from web_bridge import WebBridge  # noqa: E402

PROBE = "clutchRpm"
PACE = 0.025


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def row(name, values):
    return "| %s | %d | %.2f | %.2f | %.2f | %.2f | %.2f |" % (
        name, len(values), min(values), statistics.median(values), percentile(values, 0.9),
        percentile(values, 0.99), max(values))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(os.path.dirname(HERE), "build"))
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--light", type=int, default=0)
    parser.add_argument("--pages", type=int, default=1)
    parser.add_argument("--field", type=int, default=0)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    run_dir = os.path.join(build, "web-latency-run")
    prefix, scratch, env = boot_prefix(run_dir)
    os.environ.update(env)
    os.chdir(scratch)

    layout = RecordLayout(build)
    bridge = WebBridge(build)
    browsers = []
    light = None
    sent = {}
    try:
        for _ in range(args.pages):
            browsers.append(chromium(1280, 800))
            browsers[-1].get(bridge.url + "?probe=" + PROBE)
        browser = browsers[0]
        for page in browsers:
            while not page.execute_script("return document.getElementById('status').dataset.state === 'connected'"):
                time.sleep(0.05)
        pids = [bridge.pid, wineserver_pid(prefix)]
        light = subprocess.Popen(
            [sys.executable, os.path.abspath(__file__), "--drain", str(bridge.http_port),
             str(args.light + 1), str(args.seconds + 1), str(layout.fields[PROBE]["offset"])],
            stdout=subprocess.PIPE)
        assert light.stdout.readline() == b"ready\n"
        sender = Sender(bridge.udp_port)
        count = int(args.seconds / PACE)
        template = {"engineMaxRpm": 8000.0, "engineRpm": 6000.0, "gear": 3,
                    "localVelocity": [0.0, 0.0, -40.0]}
        race = field_record(args.field) if args.field else lambda k: {}
        start = time.monotonic()
        cpu_begin = [cpu_seconds(pid) for pid in pids]
        for k in range(1, count + 1):
            datagram = layout.record(dict(template, **race(k), **{PROBE: float(k)}))
            # Holds the pace on average without drifting: each send at its own slot.
            delay = start + k * PACE - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            sent[k] = time.time() * 1000
            sender.send(datagram)
        cpu_end = [cpu_seconds(pid) for pid in pids]
        window = time.monotonic() - start
        time.sleep(0.5)
        timed = {int(k): v for k, v in json.loads(light.communicate(timeout=30)[0]).items()}
        probe = browser.execute_script("return window.corvantis.probe")
        held = [len(page.execute_script("return window.corvantis.probe")) for page in browsers]
        drift = browser.execute_script(
            "const d = []; for (let i = 0; i < 50; ++i) d.push(performance.timeOrigin + "
            "performance.now() - Date.now()); return d")
        # Date.now() is the system clock cut to whole ms, so on average 0.5 ms behind it: what
        # the page's clock runs ahead of that is its offset from the sender's clock.
        skew = statistics.mean(drift) - 0.5
        shown = [p[2] - skew - sent[int(p[0])] for p in probe if int(p[0]) in sent]
        arrived = [p[1] - skew - sent[int(p[0])] for p in probe if int(p[0]) in sent]
        render = [p[2] - p[1] for p in probe]
        bridge_only = [timed[k] - sent[k] for k in timed if k in sent]
        sender.close()
    finally:
        if light and light.poll() is None:
            light.kill()
        for page in browsers:
            page.quit()
        bridge.stop()
        quiet(["wineserver", "-k"], env)

    print_run_header("/usr/bin/python3 bench/web_latency.py --seconds %g --light %d --pages %d --field %d" %
                     (args.seconds, args.light, args.pages, args.field))
    print("%d datagrams sent at 40 a second for %.0f s; the timed page held %d of them (%d skipped "
          "as superseded or lost); %d light clients beside %d page(s), which held %s records." % (
              len(sent), args.seconds, len(probe), len(sent) - len(probe), args.light + 1,
              args.pages, ", ".join(str(n) for n in held)))
    print()
    print("| ms | records | min | median | p90 | p99 | max |")
    print("|---|---|---|---|---|---|---|")
    print(row("sent to the bridge → page holds it (decoded, in the DOM)", shown))
    print(row("sent to the bridge → the page's WebSocket message", arrived))
    print(row("message → decoded and shown", render))
    if args.field:
        # A datagram that brings a scoring update (every 8th) moves the running order, the
        # relative and the strategy; the others the car's own figures only.
        scoring = [p[2] - p[1] for p in probe if int(p[0]) % 8 == 0]
        telemetry = [p[2] - p[1] for p in probe if int(p[0]) % 8 != 0]
        print(row("message → decoded and shown, a new scoring update", scoring))
        print(row("message → decoded and shown, telemetry only", telemetry))
    print(row("sent to the bridge → a light WebSocket client (Python) gets it", bridge_only))
    print()
    print("The browser's clock against Date.now(): %.2f to %.2f ms (Date.now() counts whole ms); "
          "page times corrected by %.2f ms." % (min(drift), max(drift), skew))
    print()
    print("CPU over the %.1f s of sending, share of one core: corvantis_web %.2f%%, its "
          "wineserver %.2f%%." % (window, *(100 * (b - a) / window
                                           for a, b in zip(cpu_begin, cpu_end))))


def field_record(cars, length=1000.0, every=8):
    """The fields of datagram k of a race of `cars` cars at even paces round a `length` m
    track, the player (entry 0) at 40 m/s on a circle, its scoring every `every` datagrams."""
    speeds = [40.0 * (0.8 + 0.4 * i / max(1, cars - 1)) for i in range(cars)]
    speeds[0] = 40.0
    radius = length / (2 * math.pi)

    def fields(k):
        t = k * PACE
        scored = (k // every) * every * PACE
        covered = [37.0 * i + v * scored for i, v in enumerate(speeds)]
        order = sorted(range(cars), key=lambda i: -covered[i])
        me = speeds[0] * t
        lap_time = length / speeds[0]
        angle = 2 * math.pi * me / length
        return {"sessionTime": scored, "sessionEndTime": 1800.0, "sessionNumber": 10, "gamePhase": 5,
                "lapLength": length, "vehicleCount": cars, "playerIndex": 0, "inRealtime": 1,
                "place": [order.index(i) + 1 for i in range(cars)],
                "lapDistance": [int(c % length) for c in covered],
                "lapNumber": int(me // length) + 1, "lapStartTime": (me // length) * lap_time,
                "playerLastLapTime": lap_time if me >= 2 * length else -1.0,
                "fuel": 50.0 - 0.0001 * me,
                "position": [radius * math.cos(angle), 0.0, radius * math.sin(angle)]}
    return fields


def drain(port, count, seconds, offset):
    """The light clients' process: `count` clients read /live for `seconds`; the first times
    each message by its sequence number, printed as JSON at the end."""
    timed = {}

    def read(client, times):
        try:
            while True:
                message = client.receive()[1]
                if times is not None:
                    times[int(struct.unpack_from("<f", message, offset)[0])] = time.time() * 1000
        except (ws_client.Closed, OSError):
            pass

    clients = [ws_client.Client("127.0.0.1", port, source="127.0.0.%d" % (10 + n // 4))
               for n in range(count)]
    for index, client in enumerate(clients):
        threading.Thread(target=read, args=(client, timed if index == 0 else None), daemon=True).start()
    print("ready", flush=True)
    time.sleep(seconds)
    print(json.dumps(timed), flush=True)


if __name__ == "__main__":
    if len(sys.argv) == 6 and sys.argv[1] == "--drain":
        drain(int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5]))
    else:
        main()
