"""From a datagram's arrival at corvantis_web to the dashboard page holding it, on loopback, with
the bridge under Wine and the page in Debian's Chromium. Prints the figures in Markdown.

Usage: python3 bench/web_latency.py [--build BUILD] [--seconds 60] [--light 0]

Datagrams go to the bridge at the plug-in's pace of 40 a second, each with its sequence number
in a float field (clutchRpm). The page, opened with ?probe=clutchRpm, keeps for each record it
receives that field's value, the moment its WebSocket message arrived and the moment the record
was decoded and shown in the DOM. Both are the browser's clock in ms since the epoch
(performance.timeOrigin + performance.now(), the system's real-time clock at the page's start
plus its monotonic clock since); the send time is Python's time.time() taken just before each
sendto, which on loopback hands the datagram to the bridge's socket before it returns. The
browser's clock is checked against Date.now() (the system clock read directly) at the end.
One light WebSocket client reads /live beside the page and times each message with the
sender's own clock: the bridge's share without the browser's. --light N adds N more.

Everything the run writes stays in BUILD/web-latency-run: a Wine prefix of its own and the
browser's profile.
"""
import argparse
import os
import statistics
import struct
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))
sys.path.insert(0, HERE)

import ws_client  # noqa: E402
from bench import boot_prefix, quiet  # noqa: E402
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
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    run_dir = os.path.join(build, "web-latency-run")
    prefix, scratch, env = boot_prefix(run_dir)
    os.environ.update(env)
    os.chdir(scratch)

    layout = RecordLayout(build)
    bridge = WebBridge(build)
    browser = chromium(1280, 800)
    light, readers = [], []
    sent = {}
    try:
        browser.get(bridge.url + "?probe=" + PROBE)
        while not browser.execute_script("return document.getElementById('status').dataset.state === 'connected'"):
            time.sleep(0.05)
        stop = threading.Event()
        # One light client times what it gets with the sender's clock: the bridge's share alone.
        timed = {}
        offset = layout.fields[PROBE]["offset"]
        for index in range(args.light + 1):
            client = ws_client.Client("127.0.0.1", bridge.http_port)
            light.append(client)
            readers.append(threading.Thread(target=drain, daemon=True,
                                            args=(client, stop, timed if index == 0 else None, offset)))
            readers[-1].start()
        sender = Sender(bridge.udp_port)
        count = int(args.seconds / PACE)
        template = {"engineMaxRpm": 8000.0, "engineRpm": 6000.0, "gear": 3,
                    "localVelocity": [0.0, 0.0, -40.0]}
        start = time.monotonic()
        for k in range(1, count + 1):
            datagram = layout.record(dict(template, **{PROBE: float(k)}))
            # Holds the pace on average without drifting: each send at its own slot.
            delay = start + k * PACE - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            sent[k] = time.time() * 1000
            sender.send(datagram)
        time.sleep(0.5)
        stop.set()
        probe = browser.execute_script("return window.corvantis.probe")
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
        for client in light:
            client.close()
        browser.quit()
        bridge.stop()
        quiet(["wineserver", "-k"], env)

    print("%d datagrams sent at 40 a second for %.0f s; the page held %d of them (%d skipped as "
          "superseded or lost); %d light clients beside the page." % (
              len(sent), args.seconds, len(probe), len(sent) - len(probe), args.light + 1))
    print()
    print("| ms | records | min | median | p90 | p99 | max |")
    print("|---|---|---|---|---|---|---|")
    print(row("sent to the bridge → page holds it (decoded, in the DOM)", shown))
    print(row("sent to the bridge → the page's WebSocket message", arrived))
    print(row("message → decoded and shown", render))
    print(row("sent to the bridge → a light WebSocket client (Python) gets it", bridge_only))
    print()
    print("The browser's clock against Date.now(): %.2f to %.2f ms (Date.now() counts whole ms); "
          "page times corrected by %.2f ms." % (min(drift), max(drift), skew))


def drain(client, stop, timed, offset):
    try:
        while not stop.is_set():
            message = client.receive()[1]
            if timed is not None:
                timed[int(struct.unpack_from("<f", message, offset)[0])] = time.time() * 1000
    except (ws_client.Closed, OSError):
        pass


if __name__ == "__main__":
    main()
