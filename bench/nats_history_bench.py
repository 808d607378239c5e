"""The race so far through the broker, measured: how long an engineer's page opened at lap 30 of
a 30-minute race takes to show the delta, how big the rig's stream is for that race, and what
ten engineers on one rig cost the rig's bridge against one engineer's. Not part of the test
suite; the figures go into docs/performance.md.

    /usr/bin/python3 bench/nats_history_bench.py [--build build] [--pages 3] [--seconds 60]

The broker is Debian's nats-server run with the install guide's own configuration
(tests/e2e/team_broker.py: TLS, the users, JetStream), on loopback. The race: the real plug-in
in the simulated host round a 2000 m track (laps of about 58 s) for four laps, recorded by
corvantis_listen; its green laps repeated end to end, the session clock, lap numbers and lap
start times running on, make a race of 30 minutes, which is published into rig red-1's stream
as the rig's bridge publishes (each datagram with its Corvantis-Arrival header, the times 25 ms
apart, ending now). Then, --pages times: a fresh engineer's bridge (--from-nats) and a fresh
Chromium opening its page, timed from the page's request until the page shows the delta and
the laps before the one under way. Last, ten engineers' bridges, each with one /live reader, on
the rig's bridge, which the recorded race's datagrams reach over UDP at 40 a second for
--seconds: each process's CPU over that time, and whether every reader got every datagram."""
import argparse
import os
import shutil
import socket
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))
sys.path.insert(0, HERE)

from bench import boot_prefix, print_run_header  # noqa: E402
import harness  # noqa: E402
from page_support import RecordLayout, chromium  # noqa: E402
from team_broker import Client, TeamBroker  # noqa: E402
from test_laps_page import READ_LAPS  # noqa: E402
from test_listen import Listener, exe, read_recording  # noqa: E402
from test_nats_history import LiveReader  # noqa: E402
from web_bridge import WebBridge, wait_until  # noqa: E402

RIG, ENGINEER = "red-1", "anna"
STREAM, SUBJECT = "CORVANTIS_" + RIG, "corvantis.%s.datagram" % RIG
TRACK, RECORD_SECONDS, RACE_SECONDS = 2000, 290, 1800
PACE = 0.025


def record_race(run_dir):
    """(arrival s, bytes) of the recorded datagrams of four laps from the grid."""
    path = os.path.join(run_dir, "race.corvrec")
    if not os.path.exists(path):
        listener = Listener("--seconds", str(RECORD_SECONDS + 4), "--record", harness.windows_path(path))
        plugin_dir = harness.scratch("plugin")
        harness.write_preferences(plugin_dir, port=listener.port)
        subprocess.run([harness.WINE, exe("corvantis_simhost.exe"), "--dll",
                        harness.windows_path(harness.dll_path()), "--workdir", "plugin", "--cars", "8",
                        "--seconds", str(RECORD_SECONDS), "--seed", "5", "--track-length",
                        str(TRACK)], stdin=subprocess.DEVNULL, capture_output=True, check=True,
                       timeout=RECORD_SECONDS + 120)
        listener.finish(timeout=RECORD_SECONDS + 60)
    return [(arrival, data) for arrival, _, data in read_recording(path) if len(data) == 1172]


def long_race(recorded, layout):
    """RACE_SECONDS of racing as (s from the first datagram, bytes): the recording up to its lap
    2, then its laps 2 and 3 over and over, the clocks, lap numbers and fuel running on, at the
    recorded pace."""
    def at(name):
        return layout.fields[name]["offset"]

    def value(data, name, fmt):
        return struct.unpack_from("<" + fmt, data, at(name))[0]

    laps = [value(d, "lapNumber", "i") for _, d in recorded]
    start, end = laps.index(2), laps.index(4)
    span = value(recorded[end][1], "sessionTime", "f") - value(recorded[start][1], "sessionTime", "f")
    burnt = value(recorded[start][1], "fuel", "f") - value(recorded[end][1], "fuel", "f")
    first = recorded[0][0]
    race = [(arrival - first, data) for arrival, data in recorded[:start]]
    k = 0
    while race[-1][0] < RACE_SECONDS:
        for arrival, data in recorded[start:end]:
            d = bytearray(data)
            for name, fmt, by in (("sessionTime", "f", k * span), ("lapStartTime", "f", k * span),
                                  ("lapNumber", "i", 2 * k), ("fuel", "f", -k * burnt)):
                struct.pack_into("<" + fmt, d, at(name), struct.unpack_from("<" + fmt, d, at(name))[0] + by)
            struct.pack_into("<f", d, at("sessionEndTime"), RACE_SECONDS + 600.0)
            race.append((arrival - first + k * span, bytes(d)))
        k += 1
    return [entry for entry in race if entry[0] <= RACE_SECONDS]


def lap_of(data, layout):
    return struct.unpack_from("<i", data, layout.fields["lapNumber"]["offset"])[0]


def publish(broker, race, end):
    """The race into the rig's stream as the rig's bridge publishes it, the rig's arrival times
    ending at `end` (Unix s)."""
    client = Client(broker, RIG)
    answer = client.request("$JS.API.STREAM.CREATE." + STREAM,
                            {"name": STREAM, "subjects": ["corvantis.%s.>" % RIG], "storage": "file",
                             "retention": "limits", "discard": "old", "max_age": 6 * 3600 * 10 ** 9})
    assert answer and "error" not in answer, answer
    for i, (arrival, data) in enumerate(race):
        header = b"NATS/1.0\r\nCorvantis-Arrival: %.6f\r\n\r\n" % (end - race[-1][0] + arrival)
        client.socket.sendall(b"HPUB %s %d %d\r\n" % (SUBJECT.encode(), len(header),
                                                      len(header) + len(data)) + header + data + b"\r\n")
        if i % 2000 == 0:
            client.flush()
    client.flush()
    client.close()


def stream_state(broker):
    client = Client(broker, ENGINEER)
    info = client.stream_info(STREAM)["state"]
    client.close()
    return info


def late_page(broker, build, run_dir, n):
    """Seconds from the page's request to the delta shown, and what the page then showed."""
    engineer = WebBridge(build, "--from-nats", broker.url, "--rig", RIG, "--nats-ca", broker.ca,
                         "--nats-creds", broker.credentials(ENGINEER), port=None)
    engineer.wait_for_line(r"^nats: connected to ")
    browser = chromium(1280, 2400, user_data=os.path.join(run_dir, "page-%d" % n))
    try:
        start = time.monotonic()
        browser.get(engineer.url)

        def shown():
            return browser.execute_script(
                "const d = document.querySelector('[data-field=delta]').dataset.value;"
                "return [d, document.querySelectorAll('#lap-rows tr').length];")
        if not wait_until(lambda: shown()[0] != "" and shown()[1] >= 28, timeout=600):
            raise SystemExit("the late page showed no delta: %r" % (shown(),))
        took = time.monotonic() - start
        laps = [row["key"] for row in browser.execute_script(READ_LAPS)]
        at = engineer.wait_for_line(r"has the session so far", timeout=120)
        caught_up = engineer.lines()[at]
    finally:
        browser.quit()
        engineer.stop()
    return took, laps, caught_up


def ten_engineers(broker, build, race, seconds):
    rig = WebBridge(build, "--nats", broker.url, "--rig", RIG, "--nats-ca", broker.ca,
                    "--nats-creds", broker.credentials(RIG))
    engineers = [WebBridge(build, "--from-nats", broker.url, "--rig", RIG, "--nats-ca", broker.ca,
                           "--nats-creds", broker.credentials(ENGINEER), port=None)
                 for _ in range(10)]
    try:
        for bridge in [rig] + engineers:
            bridge.wait_for_line(r"^nats: connected to ")
        readers = [LiveReader(e.http_port) for e in engineers]
        for e in engineers:
            e.wait_for_line(r"has the session so far", timeout=300)
        wait_until(lambda: len({len(r.datagrams()) for r in readers}) == 1, timeout=60)
        before = [len(r.datagrams()) for r in readers]
        sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        cpu0 = [b.cpu_seconds() for b in [rig] + engineers]
        wall0 = time.monotonic()
        count = int(seconds / PACE)
        for i in range(count):
            sender.sendto(race[i % len(race)][1], ("127.0.0.1", rig.udp_port))
            time.sleep(max(0, wall0 + (i + 1) * PACE - time.monotonic()))
        wall = time.monotonic() - wall0
        cpu1 = [b.cpu_seconds() for b in [rig] + engineers]
        time.sleep(2)
        got = [len(r.datagrams()) - b for r, b in zip(readers, before)]
        for r in readers:
            r.close()
        shares = [(b - a) / wall * 100 for a, b in zip(cpu0, cpu1)]
        return count, got, shares[0], shares[1:]
    finally:
        for bridge in engineers + [rig]:
            bridge.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(os.path.dirname(HERE), "build"))
    parser.add_argument("--pages", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=60)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    harness.BUILD = build
    run_dir = os.path.join(build, "nats-history-bench")
    os.makedirs(run_dir, exist_ok=True)
    prefix, scratch, env = boot_prefix(run_dir, build)
    # The tests' helpers start their programs with this process's environment, in its folder.
    os.environ.update(env)
    harness.WINE = env["WINE"]
    os.chdir(scratch)
    print_run_header("bench/nats_history_bench.py")
    layout = RecordLayout(build)
    race = long_race(record_race(run_dir), layout)
    # The page opens 10 s into lap 30; the race goes on to its 30th minute after.
    lap30 = next(i for i, (_, d) in enumerate(race) if lap_of(d, layout) == 30) + 400
    store = os.path.join(run_dir, "broker")
    shutil.rmtree(store, ignore_errors=True)
    broker = TeamBroker(store)
    try:
        now = time.time()
        publish(broker, race[:lap30], now)
        info = stream_state(broker)
        print("race so far: %d datagrams, %.0f s, in lap %d; stream %s %d messages, %.1f MB"
              % (lap30, race[lap30 - 1][0], lap_of(race[lap30 - 1][1], layout), STREAM,
                 info["messages"], info["bytes"] / 1e6))
        for n in range(args.pages):
            took, laps, caught_up = late_page(broker, build, run_dir, n)
            print("late page %d: delta shown %.2f s after the request; %d laps listed (%s to %s); "
                  "bridge: %s" % (n + 1, took, len(laps), laps[-1], laps[0], caught_up))
        publish(broker, race[lap30:], now + race[-1][0] - race[lap30 - 1][0])
        info = stream_state(broker)
        print("the whole race: %d datagrams, %.0f s, the last in lap %d; stream %s: %d messages, "
              "%d bytes (%.1f MB, %.0f bytes a datagram)"
              % (len(race), race[-1][0], lap_of(race[-1][1], layout), STREAM, info["messages"],
                 info["bytes"], info["bytes"] / 1e6, info["bytes"] / info["messages"]))
        count, got, rig_share, shares = ten_engineers(broker, build, race, args.seconds)
        shares.sort()
        print("ten engineers, %d datagrams sent at 40 a second: each reader got %s" % (count, sorted(set(got))))
        print("CPU of one core: the rig's bridge %.2f %%; an engineer's bridge median %.2f %% "
              "(from %.2f to %.2f %%)" % (rig_share, shares[5], shares[0], shares[-1]))
    finally:
        broker.stop()


if __name__ == "__main__":
    main()
