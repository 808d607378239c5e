"""corvantis_web against clients that never read, and under abusive churn, under Wine on
loopback. Prints what a user would notice, in Markdown:

- With 32 clients that never read (28 on /live, 4 pipelining page requests without reading the
  answers, from eight addresses) and datagrams at 40 a second: how long a new page takes to
  load and a new reader to get a datagram, once every one of them is stuck.
- Ctrl+C with them connected: from the signal to the program's exit.
- The churn of the bridge's test (tests/e2e/web_churn.py) for --churn-seconds: every answer
  checked to start with its own status line, every message to be one whole datagram.

Usage: python3 bench/web_bridge_hostile.py [--build BUILD] [--runs 5] [--churn-seconds 600]

Everything the run writes stays in BUILD/web-hostile-run: a Wine prefix of its own.
"""
import argparse
import os
import signal
import socket
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))
sys.path.insert(0, HERE)

from bench import boot_prefix, print_run_header, quiet  # noqa: E402
import ws_client  # noqa: E402
from web_bridge import WebBridge  # noqa: E402
from web_churn import Churn, connect, read_until_closed, record  # noqa: E402

GET = b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"


class Feed(threading.Thread):
    def __init__(self, port):
        super().__init__(daemon=True)
        self.port, self.stopping = port, threading.Event()

    def run(self):
        seq = 0
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            while not self.stopping.is_set():
                seq += 1
                s.sendto(record(seq), ("127.0.0.1", self.port))
                time.sleep(0.025)


def never_reading(port):
    """28 live clients and 4 page connections that pipeline requests, none of them reading."""
    clients = []
    for i in range(28):
        clients.append(ws_client.Client("127.0.0.1", port, receive_buffer=4096,
                                        source="127.0.0.%d" % (60 + i // 4)).sock)
    for i in range(4):
        s = connect("127.0.0.67", port, receive_buffer=4096)
        s.setblocking(False)
        try:
            s.send(GET.replace(b"Connection: close\r\n", b"") * 3000)
        except BlockingIOError:
            pass
        clients.append(s)
    return clients


def page_load_seconds(port):
    started = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=10,
                                  source_address=("127.0.0.2", 0)) as s:
        s.sendall(GET)
        answer = read_until_closed(s)
    if not answer.startswith(b"HTTP/1.1 200 "):
        raise SystemExit("the page did not load: %r" % answer[:60])
    return time.monotonic() - started


def first_datagram_seconds(port):
    started = time.monotonic()
    with ws_client.Client("127.0.0.1", port, source="127.0.0.3") as client:
        client.receive()
    return time.monotonic() - started


def one_run(build, env, scratch):
    bridge = WebBridge(build, "--idle-timeout", "120", cwd=scratch, env=env)
    feed = Feed(bridge.udp_port)
    feed.start()
    clients = never_reading(bridge.http_port)
    time.sleep(1.5)  # long enough for every one of their writes to be stuck
    page = page_load_seconds(bridge.http_port)
    reader = first_datagram_seconds(bridge.http_port)
    clients += never_reading(bridge.http_port)  # the slots full of them again
    time.sleep(1.5)
    started = time.monotonic()
    bridge.process.send_signal(signal.SIGINT)
    bridge.process.wait(30)
    ended = time.monotonic() - started
    feed.stopping.set()
    code, out, _, counts = bridge.stop()
    for s in clients:
        s.close()
    return page, reader, ended, code, counts


def describe(values):
    return "median %.3f, max %.3f (%s)" % (statistics.median(values), max(values),
                                           ", ".join("%.3f" % v for v in values))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(os.path.dirname(HERE), "build"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--churn-seconds", type=float, default=600)
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    prefix, scratch, env = boot_prefix(os.path.join(build, "web-hostile-run"))
    try:
        runs = [one_run(build, env, scratch) for _ in range(args.runs)]
        bridge = WebBridge(build, cwd=scratch, env=env)
        with open(os.path.join(build, "web_root", "index.html"), "rb") as f:
            churn = Churn(bridge.http_port, bridge.udp_port, f.read()).run(
                seconds=args.churn_seconds)
        code, _, _, churn_counts = bridge.stop()
    finally:
        quiet(["wineserver", "-k"], env)

    print_run_header("python3 bench/web_bridge_hostile.py --runs %d --churn-seconds %g" %
                     (args.runs, args.churn_seconds))
    print("With 32 clients that never read, datagrams at 40 a second (%d runs), seconds:" %
          args.runs)
    print()
    print("| What | median, max (every run) |")
    print("|---|---|")
    print("| a new page loads (GET / answered whole) | %s |" % describe([r[0] for r in runs]))
    print("| a new reader gets a datagram (handshake included) | %s |" %
          describe([r[1] for r in runs]))
    print("| Ctrl+C to the program's exit | %s |" % describe([r[2] for r in runs]))
    print()
    print("Exit codes: %s; dropped per run: %s; refused per run: %s" % (
        " ".join(str(r[3]) for r in runs), " ".join(str(r[4].get("dropped")) for r in runs),
        " ".join(str(r[4].get("refused")) for r in runs)))
    print()
    print("Churn for %.0f s: %s" % (args.churn_seconds, churn.summary()))
    for fault in churn.faults:
        print("- fault: " + fault)
    print("Bridge after the churn: exit %d, %s" % (
        code, " ".join("%s=%d" % kv for kv in churn_counts.items())))


if __name__ == "__main__":
    main()
