"""corvantis_web alone, under Wine on loopback: how long a datagram takes from its arrival at the
bridge to a WebSocket client holding it, and the bridge's CPU time while it serves clients at
the plug-in's pace. Prints the figures in Markdown.

Usage: python3 bench/web_bridge_bench.py [--build BUILD] [--seconds 30] [--clients 10]

A sender puts datagrams on the bridge's UDP port at 40 a second, each with its sequence number
in bytes 4 to 7, and notes the monotonic clock just before each sendto; on loopback the datagram
is in the bridge's socket when sendto returns. One thread reads every client's socket in one
select loop and notes the clock as each message's last byte is read, so a client is never
waiting for a Python thread to be scheduled. The same loop also reads a plain UDP socket fed the
same way: that row is the measuring floor (sender, loopback and the reading loop, no bridge).

CPU: the bridge's process and the prefix's wineserver (which carries every socket call of a
Wine program), from /proc, over the measured window; first with the clients connected and no
datagrams (the floor of a waiting bridge), then at 40 datagrams a second. Then the same run
against web_relay_floor.exe: the same io_context and socket calls with no HTTP or WebSocket
library, each datagram written behind a fixed frame header to raw TCP readers, which is what
Wine charges for the work itself; and once more with one plain non-blocking send per reader in
place of the overlapped write and its completion.

Forwarding: the same clients and pace once more against a bridge started with three --forward
targets (UDP sockets on 127.0.0.1, .2 and .3, read and counted by the bench), its CPU beside the
first run's, which forwards to none.

Everything the run writes stays in BUILD/web-bridge-run: a Wine prefix of its own.
"""
import argparse
import os
import selectors
import subprocess
import socket
import statistics
import struct
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))
sys.path.insert(0, HERE)

from bench import boot_prefix, nearest_rank, print_run_header  # noqa: E402
from bench import cpu_seconds, quiet, wineserver_pid  # noqa: E402
import ws_client  # noqa: E402
from web_bridge import WebBridge  # noqa: E402

PACE = 0.025
TAG = struct.pack("<f", 306.0)


def datagram(seq):
    return TAG + struct.pack("<I", seq) + bytes(1164)


class RawClient:
    """A TCP reader of web_relay_floor's frames, read with the WebSocket client's own parser."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.buffer = b""

    received_messages = ws_client.Client.received_messages

    def close(self):
        self.sock.close()


class Reader(threading.Thread):
    """Reads every client and the floor socket in one loop: arrival[(who, seq)] = ns."""

    def __init__(self, clients, floor):
        super().__init__(daemon=True)
        self.selector = selectors.DefaultSelector()
        for number, client in enumerate(clients):
            client.sock.setblocking(False)
            self.selector.register(client.sock, selectors.EVENT_READ, (number, client))
        floor.setblocking(False)
        self.selector.register(floor, selectors.EVENT_READ, ("floor", None))
        self.arrivals = {}
        self.closed = []
        self.stopping = False

    def run(self):
        while not self.stopping:
            for key, _ in self.selector.select(0.1):
                who, client = key.data
                try:
                    data = key.fileobj.recv(65536)
                except BlockingIOError:
                    continue
                now = time.monotonic_ns()
                if client is None:
                    self.arrivals[(who, struct.unpack_from("<I", data, 4)[0])] = now
                    continue
                try:
                    messages = client.received_messages(data)
                except ws_client.Closed:
                    self.selector.unregister(key.fileobj)
                    self.closed.append(who)
                    continue
                for message in messages:
                    self.arrivals[(who, struct.unpack_from("<I", message, 4)[0])] = now


def send_at_pace(targets, seconds, first_seq):
    """Datagrams to every (address, port) in `targets` at 40 a second: {seq: send ns}."""
    sent = {}
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        start = time.monotonic()
        seq = first_seq
        while time.monotonic() - start < seconds:
            data = datagram(seq)
            sent[seq] = time.monotonic_ns()
            for target in targets:
                s.sendto(data, target)
            seq += 1
            time.sleep(max(0.0, start + (seq - first_seq) * PACE - time.monotonic()))
    return sent


def latencies(sent, arrivals, who):
    return [(arrivals[(who, seq)] - t) / 1e6 for seq, t in sent.items() if (who, seq) in arrivals]


def row(name, values, expected):
    if not values:
        return "| %s | 0 of %d | | | | |" % (name, expected)
    return "| %s | %d of %d | %.2f | %.2f | %.2f | %.2f |" % (
        name, len(values), expected, statistics.median(values), nearest_rank(values, 0.9),
        nearest_rank(values, 0.99), max(values))


def measure(udp_port, clients, pids, seconds, first_seq):
    """Datagrams at the pace for `seconds` to udp_port and a floor socket, every client read:
    (latencies by client number and "floor", CPU share of one core for each pid)."""
    floor = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    floor.bind(("127.0.0.1", 0))
    reader = Reader(clients, floor)
    reader.start()
    begin = (time.monotonic(), [cpu_seconds(pid) for pid in pids])
    sent = send_at_pace([("127.0.0.1", udp_port), floor.getsockname()], seconds, first_seq)
    end = (time.monotonic(), [cpu_seconds(pid) for pid in pids])
    time.sleep(0.5)  # the last datagrams' way out
    reader.stopping = True
    reader.join(2)
    floor.close()
    found = {who: latencies(sent, reader.arrivals, who) for who in list(range(len(clients))) +
             ["floor"]}
    return found, cpu_shares(begin, end), len(sent), reader.closed


def cpu_shares(begin, end):
    return ["%.2f %%" % (100 * (b - a) / (end[0] - begin[0])) if a is not None and b is not None
            else "unknown" for a, b in zip(begin[1], end[1])]


def run_relay_floor(build, env, scratch, clients, seconds, mode=()):
    """The same pace against web_relay_floor.exe with `clients` raw readers."""
    udp_port, tcp_port = free_port(socket.SOCK_DGRAM), free_port(socket.SOCK_STREAM)
    relay = subprocess.Popen([env["WINE"], os.path.join(build, "web_relay_floor.exe"), str(udp_port),
                              str(tcp_port), str(clients), *mode], cwd=scratch, env=env,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
    readers = []
    try:
        for _ in range(100):
            try:
                readers.append(RawClient(tcp_port))
                break
            except OSError:
                time.sleep(0.1)
        readers += [RawClient(tcp_port) for _ in range(clients - 1)]
        if relay.stdout.readline().strip() != b"ready":
            raise SystemExit("web_relay_floor did not start")
        send_at_pace([("127.0.0.1", udp_port)], 2, 1)
        return measure(udp_port, readers, [relay.pid, wineserver_pid(env["WINEPREFIX"])],
                       seconds, 1000000)
    finally:
        relay.stdin.close()
        try:
            relay.wait(20)
        except subprocess.TimeoutExpired:
            relay.kill()
        for reader in readers:
            reader.close()


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run_forwarding(build, env, scratch, clients, seconds):
    """The bridge with three --forward targets: (CPU shares, copies each target received,
    datagrams sent, the bridge's counts)."""
    targets = []
    for address in ("127.0.0.1", "127.0.0.2", "127.0.0.3"):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((address, 0))
        s.settimeout(0.2)
        targets.append(s)
    received = [0] * len(targets)
    stopping = threading.Event()

    def drain(number):
        while not stopping.is_set():
            try:
                targets[number].recv(65536)
                received[number] += 1
            except socket.timeout:
                pass
    drains = [threading.Thread(target=drain, args=(n,), daemon=True) for n in range(len(targets))]
    for thread in drains:
        thread.start()
    bridge = WebBridge(build, *["--forward=%s:%d" % t.getsockname() for t in targets],
                       cwd=scratch, env=env)
    readers = [ws_client.Client("127.0.0.1", bridge.http_port, source="127.0.0.%d" % (10 + n // 4))
               for n in range(clients)]
    try:
        send_at_pace([("127.0.0.1", bridge.udp_port)], 2, 1)
        _, busy, count, _ = measure(bridge.udp_port, readers,
                                    [bridge.pid, wineserver_pid(env["WINEPREFIX"])], seconds,
                                    1000000)
    finally:
        for reader in readers:
            reader.close()
        _, _, _, counts = bridge.stop()
        stopping.set()
        for thread in drains:
            thread.join(2)
        for t in targets:
            t.close()
    return busy, received, count, counts


def pooled(found, clients):
    return [v for number in range(clients) for v in found[number]]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(os.path.dirname(HERE), "build"))
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--clients", type=int, default=10)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    prefix, scratch, env = boot_prefix(os.path.join(build, "web-bridge-run"))

    bridge = WebBridge(build, cwd=scratch, env=env)
    pids = [bridge.pid, wineserver_pid(prefix)]
    # Four to an address, under the bridge's limit per address.
    clients = [ws_client.Client("127.0.0.1", bridge.http_port, source="127.0.0.%d" % (10 + n // 4))
               for n in range(args.clients)]
    try:
        send_at_pace([("127.0.0.1", bridge.udp_port)], 2, 1)  # warm-up
        quiet_seconds = min(10.0, args.seconds / 3)
        idle_begin = (time.monotonic(), [cpu_seconds(pid) for pid in pids])
        time.sleep(quiet_seconds)
        idle = cpu_shares(idle_begin, (time.monotonic(), [cpu_seconds(pid) for pid in pids]))
        found, busy, count, closed = measure(bridge.udp_port, clients, pids, args.seconds, 1000000)
    finally:
        for client in clients:
            client.close()
        code, _, _, counts = bridge.stop()
    try:
        relay_found, relay_busy, relay_count, _ = run_relay_floor(build, env, scratch,
                                                                  args.clients, args.seconds)
        sync_found, sync_busy, sync_count, _ = run_relay_floor(build, env, scratch, args.clients,
                                                               args.seconds, ["sync"])
        forward_busy, forward_received, forward_count, forward_counts = run_forwarding(
            build, env, scratch, args.clients, args.seconds)
    finally:
        # The prefix's wineserver and its services end with the run.
        quiet(["wineserver", "-k"], env)

    print_run_header("python3 bench/web_bridge_bench.py --seconds %g --clients %d" %
                     (args.seconds, args.clients))
    print("Datagram arrival to a WebSocket client holding it, ms (%d datagrams at 40 a second):"
          % count)
    print()
    print("| Path | Datagrams received | median | p90 | p99 | max |")
    print("|---|---|---|---|---|---|")
    print(row("floor: plain UDP socket, same sender and loop", found["floor"], count))
    print(row("corvantis_web, first client", found[0], count))
    print(row("corvantis_web, all %d clients pooled" % args.clients, pooled(found, args.clients),
              count * args.clients))
    print(row("web_relay_floor, all %d readers pooled" % args.clients,
              pooled(relay_found, args.clients), relay_count * args.clients))
    print(row("web_relay_floor sync, all %d readers pooled" % args.clients,
              pooled(sync_found, args.clients), sync_count * args.clients))
    print()
    print("CPU, share of one core:")
    print()
    print("| Window | program | wineserver |")
    print("|---|---|---|")
    print("| corvantis_web, %d clients connected, no datagrams, %.0f s | %s | %s |" % (
        args.clients, quiet_seconds, idle[0], idle[1]))
    print("| corvantis_web, %d clients at 40 datagrams/s, %.0f s | %s | %s |" % (
        args.clients, args.seconds, busy[0], busy[1]))
    print("| web_relay_floor, %d readers at 40 datagrams/s, %.0f s | %s | %s |" % (
        args.clients, args.seconds, relay_busy[0], relay_busy[1]))
    print("| web_relay_floor sync (one plain non-blocking send per reader), %d readers at 40 "
          "datagrams/s, %.0f s | %s | %s |" % (args.clients, args.seconds, sync_busy[0],
                                              sync_busy[1]))
    print("| corvantis_web, %d clients and 3 --forward targets at 40 datagrams/s, %.0f s | %s | %s |"
          % (args.clients, args.seconds, forward_busy[0], forward_busy[1]))
    print()
    print("Forwarding, warm-up included: the bridge forwarded %d datagrams, each target received "
          "%s; forward_sent=%d forward_failed=%d" % (
              forward_counts.get("forwarded", 0), " ".join(str(n) for n in forward_received),
                                 forward_counts.get("forward_sent", 0),
                                 forward_counts.get("forward_failed", 0)))
    print()
    print("corvantis_web exit %d; its counts: %s; clients closed early: %s" % (
        code, " ".join("%s=%d" % kv for kv in counts.items()), closed or "none"))


if __name__ == "__main__":
    main()
