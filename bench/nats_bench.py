"""The broker's costs, on loopback: Debian's nats-server with TLS and users (as the tests run
it), the bridges under Wine, the pages in Debian's Chromium. Prints the figures in Markdown.

Usage: /usr/bin/python3 bench/nats_bench.py [--build BUILD] [--seconds 60]

One run holds four bridges, fed by one sender at the plug-in's 40 datagrams a second, each
datagram with its sequence number in a float field (clutchRpm) and the fields of a race of 8
cars round a 1000 m track (web_latency.py's), so that the pages run the race model as in a race:

- the rig's bridge (--nats, every datagram) with its local page,
- the same bridge without the broker, with a page of its own: the CPU "off" beside "on", under
  the same sends, the same page and the same moment of the machine,
- a rig's bridge at --nats-hz 10, with no page: its bytes only,
- the engineer's bridge (--from-nats) of the first, with the engineer's page.

The sender sends each datagram to the three rig bridges, the first one first, and takes
time.time() just before. Both timed pages are opened with ?probe=clutchRpm and keep, for each
record, the moment it was decoded and shown (performance.timeOrigin + performance.now(), the
system clock at the page's start plus its monotonic clock since; each page's offset from
Date.now() is measured at the end and taken off, as web_latency.py does). "Added" is, for each
datagram both pages held, the engineer's page's moment less the local page's.

The CPU of each rig bridge is its Wine process's over the sending window, and its wineserver's
(which carries every socket call of a Wine program), from /proc: the bridge with the broker and
the one without each run in a Wine prefix of their own, so each has a wineserver of its own;
the other two bridges share a third. The
bytes per rig are what the broker received on the rig's connection over the window: the
messages' bytes, headers and payloads (its monitoring endpoint's in_bytes), and all the bytes
on the wire, the TLS records of the messages with their HPUB lines and the PINGs (the broker's
socket's bytes_received, from ss), the TCP and IP headers not counted (the wire's segments are
counted beside them).

Everything the run writes stays in BUILD/nats-bench-run: the Wine prefixes, the broker's files
and the browsers' profiles.
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))
sys.path.insert(0, HERE)

from bench import boot_prefix, cpu_seconds, print_run_header, quiet, wineserver_pid  # noqa: E402
from nats_broker import Broker  # noqa: E402
from page_support import RecordLayout, Sender, chromium  # noqa: E402
from web_bridge import WebBridge  # noqa: E402
from web_latency import PACE, PROBE, field_record, percentile  # noqa: E402

RIG, THIN = "bench", "bench-thin"


def connection_bytes(broker, rig):
    """(message bytes, wire bytes, wire segments) the broker received from rig's bridge."""
    name = "corvantis_web rig " + rig
    connection = next(c for c in broker.monitor("connz")["connections"] if c.get("name") == name)
    out = subprocess.run(["ss", "-tinH", "state", "established", "( sport = :%d )" % broker.port],
                         capture_output=True, text=True, check=True).stdout
    # Each socket is a line of its addresses, then a line of its figures.
    lines = out.splitlines()
    for head, info in zip(lines[0::2], lines[1::2]):
        if head.split()[-1].endswith(":%d" % connection["port"]):
            wire = int(re.search(r"bytes_received:(\d+)", info).group(1))
            segments = int(re.search(r"segs_in:(\d+)", info).group(1))
            return connection["in_bytes"], wire, segments
    raise AssertionError("no socket of %s's connection (port %d)" % (rig, connection["port"]))


def page_skew(page):
    """How far the page's clock runs ahead of the system clock, ms (see web_latency.py)."""
    drift = page.execute_script(
        "const d = []; for (let i = 0; i < 50; ++i) d.push(performance.timeOrigin + "
        "performance.now() - Date.now()); return d")
    return statistics.mean(drift) - 0.5


def shown_at(page):
    """{sequence: ms since the epoch at which the page showed it}."""
    skew = page_skew(page)
    return {int(p[0]): p[2] - skew for p in page.execute_script("return window.corvantis.probe")}


def row(name, values):
    return "| %s | %d | %.1f | %.1f | %.1f | %.1f |" % (
        name, len(values), statistics.median(values), percentile(values, 0.9),
        percentile(values, 0.99), max(values))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(os.path.dirname(HERE), "build"))
    parser.add_argument("--seconds", type=float, default=60)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    run_dir = os.path.join(build, "nats-bench-run")
    prefixes = {name: boot_prefix(os.path.join(run_dir, name), build) for name in ("on", "off", "rest")}
    scratch = prefixes["rest"][1]
    os.environ.update(prefixes["rest"][2])
    os.chdir(scratch)

    def bridge(where, *args, **kwargs):
        prefix, folder, env = prefixes[where]
        return WebBridge(build, *args, cwd=folder, env=env, **kwargs)

    layout = RecordLayout(build)
    os.makedirs("broker")
    broker = Broker(os.path.join(scratch, "broker"))

    def options(rig, user):
        return ["--rig", rig, "--nats-ca", broker.ca, "--nats-creds", broker.credentials(user)]

    bridges, browsers = [], []
    try:
        rig = bridge("on", "--nats", broker.url, *options(RIG, "rig"))
        bridges.append(rig)
        plain = bridge("off")
        bridges.append(plain)
        thin = bridge("rest", "--nats", broker.url, "--nats-hz", "10", *options(THIN, "rig"))
        bridges.append(thin)
        engineer = bridge("rest", "--from-nats", broker.url, *options(RIG, "engineer"), port=None)
        bridges.append(engineer)
        for each in (rig, thin, engineer):
            each.wait_for_line(r"^nats: connected to ")
        for each in (rig, plain, engineer):
            browsers.append(chromium(1280, 800))
            browsers[-1].get(each.url + "?probe=" + PROBE)
        local, plain_page, remote = browsers
        for page in browsers:
            while not page.execute_script("return document.getElementById('status').dataset.state === 'connected'"):
                time.sleep(0.05)
        senders = [Sender(each.udp_port) for each in (rig, plain, thin)]
        race = field_record(8)
        template = {"engineMaxRpm": 8000.0, "engineRpm": 6000.0, "gear": 3}
        count = int(args.seconds / PACE)
        sent = {}
        pids = [rig.pid, plain.pid] + [wineserver_pid(prefixes[name][0]) for name in ("on", "off")]
        bytes_begin = {name: connection_bytes(broker, name) for name in (RIG, THIN)}
        start = time.monotonic()
        cpu_begin = [cpu_seconds(pid) for pid in pids]
        for k in range(1, count + 1):
            datagram = layout.record(dict(template, **race(k), **{PROBE: float(k)}))
            delay = start + k * PACE - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            sent[k] = time.time() * 1000
            for sender in senders:
                sender.send(datagram)
        cpu_end = [cpu_seconds(pid) for pid in pids]
        window = time.monotonic() - start
        bytes_end = {name: connection_bytes(broker, name) for name in (RIG, THIN)}
        time.sleep(1)
        local_shown, remote_shown = shown_at(local), shown_at(remote)
        counts = [each.stop()[3] for each in bridges]
    finally:
        for page in browsers:
            page.quit()
        for each in bridges:
            each.__exit__()
        broker.stop()
        for prefix, folder, env in prefixes.values():
            quiet(["wineserver", "-k"], env)

    both = [k for k in sent if k in local_shown and k in remote_shown]
    local_delay = [local_shown[k] - sent[k] for k in both]
    remote_delay = [remote_shown[k] - sent[k] for k in both]
    added = [remote_shown[k] - local_shown[k] for k in both]
    cpu = [100 * (b - a) / window for a, b in zip(cpu_begin, cpu_end)]

    print_run_header("/usr/bin/python3 bench/nats_bench.py --seconds %g" % args.seconds)
    print("%d datagrams sent at 40 a second for %.0f s; the local page held %d, the engineer's "
          "%d, both %d. Published: %d (every one) and %d (--nats-hz 10); dropped %d and %d." % (
              len(sent), window, len(local_shown), len(remote_shown), len(both),
              counts[0].get("nats_published", 0), counts[2].get("nats_published", 0),
              counts[0].get("nats_dropped", 0), counts[2].get("nats_dropped", 0)))
    print()
    print("| ms | records | median | p90 | p99 | max |")
    print("|---|---|---:|---:|---:|---:|")
    print(row("sent to the rig's bridge → the local page holds it", local_delay))
    print(row("sent to the rig's bridge → the engineer's page holds it, through the broker", remote_delay))
    print(row("added: the engineer's page less the local page, datagram by datagram", added))
    print()
    print("| CPU over the %.0f s, share of one core | corvantis_web | its wineserver | both |" % window)
    print("|---|---:|---:|---:|")
    print("| rig's bridge, publishing every datagram, its page open | %.2f%% | %.2f%% | %.2f%% |"
          % (cpu[0], cpu[2], cpu[0] + cpu[2]))
    print("| the same bridge without --nats, its page open | %.2f%% | %.2f%% | %.2f%% |"
          % (cpu[1], cpu[3], cpu[1] + cpu[3]))
    print("| on against off | %.2fx | %.2fx | %.2fx |" % (cpu[0] / cpu[1], cpu[2] / cpu[3],
                                                       (cpu[0] + cpu[2]) / (cpu[1] + cpu[3])))
    print()
    print("| bytes a second per rig, received by the broker | messages | on the wire (TLS) | segments a second |")
    print("|---|---:|---:|---:|")
    for name, label in ((RIG, "every datagram (40 a second)"), (THIN, "--nats-hz 10")):
        messages, wire, segments = (b - a for a, b in zip(bytes_begin[name], bytes_end[name]))
        print("| %s | %.0f | %.0f | %.0f |" % (label, messages / window, wire / window, segments / window))
    print()
    print("The datagrams alone: %d bytes each, %.0f a second at 40 a second." % (
        layout.size, layout.size * 40))


if __name__ == "__main__":
    main()
