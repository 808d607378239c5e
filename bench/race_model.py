"""The race model against the simulated host's truth, and its cost and memory in Chromium.
Prints the figures in Markdown.

Usage: /usr/bin/python3 bench/race_model.py [--build BUILD] [--laps 20] [--untidy-laps 10]
                                           [--line-excess 3] [--skip-race]

1. The real plug-in in corvantis_simhost.exe (under Wine, in a prefix of its own in
   BUILD/race-model-run) runs a race on a 1000 m track: a pit stop with a refuel, a
   full-course yellow, a session that ends after about --laps laps. The host writes its truth
   (every 4 ms step: time, lap, distance, fuel, position); the datagrams are received here on
   loopback with their arrival times (race.rec, the listener's recording format).
   Then an untidy race of about --untidy-laps laps (untidy.rec, untidy-truth.csv; 0: none): a
   line --line-excess per cent longer than the lap, a 30 s pause in lap 3, a spin in lap 5
   (2 s standing) and a Wi-Fi stall in lap 7: the datagrams of one second held back, then
   arriving in one burst (their arrival times moved here to the second's end, as the network,
   not the host, holds them).
2. bench/race_accuracy.mjs feeds each recording to the model under node and compares with the
   truth: the delta at each lap's end and mid-lap, the fuel per lap.
3. Chromium loads the built page from a local server that makes it cross-origin isolated (so
   performance.now() is exact to microseconds): the model's cost per datagram over the
   recording, then the page (every view and the model) fed a 2-hour session through its
   test hook, its JavaScript heap before and after, garbage collected.
"""
import argparse
import http.server
import json
import os
import platform
import socket
import struct
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, HERE)

from bench import boot_prefix, machine  # noqa: E402
from page_support import chromium  # noqa: E402

TRACK = 1000


def write_preferences(folder, port):
    with open(os.path.join(folder, "preferences.ini"), "w", newline="") as f:
        f.write("Android_IP1=127.0.0.1;\r\nAndroid_Port=%d;\r\nExtended_Buffer_Size=false;\r\n" % port)


def run_race(build, run_dir, laps, untidy=None):
    """Runs the tidy race (untidy None) or the untidy one ({"excess": PERCENT}) and writes its
    recording and truth into run_dir: race.rec and truth.csv, or untidy.rec and
    untidy-truth.csv."""
    prefix, scratch, env = boot_prefix(run_dir)
    receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    receiver.bind(("127.0.0.1", 0))
    receiver.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
    receiver.settimeout(0.5)
    plugin = os.path.join(scratch, "plugin")
    os.makedirs(plugin)
    write_preferences(plugin, receiver.getsockname()[1])
    got = []
    done = threading.Event()

    def receive():
        while not done.is_set():
            try:
                data = receiver.recv(2048)
            except socket.timeout:
                continue
            got.append((time.monotonic(), data))

    thread = threading.Thread(target=receive, daemon=True)
    thread.start()
    # Under 30 s a lap: the session's time leaves room for the stop on lap 8 and the yellow
    # half way, with about `laps` laps done when it runs out.
    length = 36.5 * laps
    if untidy is None:
        name, events = "race", ["--pit-at", "8", "--yellow-at", "%.0f" % (36.5 * 13.3),
                                "--yellow-seconds", "30"]
        pause = 0
    else:
        # Laps of about 29.5 s from the grid, lap 1 from about 6 s.
        name, pause = "untidy", 30
        events = ["--line-excess", str(untidy["excess"]), "--pause-at", "80", "--pause-seconds",
                  str(pause), "--spin-at", "140"]
        stall_from = 205 + pause  # s on the run's clock, near enough: in lap 7
    command = [env["WINE"], os.path.join(build, "corvantis_simhost.exe"), "--dll", "Z:" + os.path.join(
        build, "CorvantisPlugin.dll").replace("/", "\\"), "--workdir", "plugin", "--cars", "8",
        "--seed", "5", "--track-length", str(TRACK), "--session-length", "%.0f" % length,
        "--truth", "truth.csv", "--seconds", "%.0f" % (length + pause + 200)] + events
    started = time.monotonic()
    result = subprocess.run(command, cwd=scratch, env=env, stdin=subprocess.DEVNULL,
                            capture_output=True, timeout=length + pause + 400)
    done.set()
    thread.join(5)
    receiver.close()
    if result.returncode != 0:
        raise SystemExit("simhost failed: %r %r" % (result.stdout[-2000:], result.stderr[-2000:]))
    arrivals = [arrived - started for arrived, _ in got]
    if untidy is not None:
        # The Wi-Fi stall: a second of datagrams held back, then all of them at its end.
        arrivals = [stall_from + 1 if stall_from <= a < stall_from + 1 else a for a in arrivals]
    with open(os.path.join(run_dir, name + ".rec"), "wb") as f:
        f.write(b"CORVREC1")
        for arrived, (_, data) in zip(arrivals, got):
            f.write(struct.pack("<QIHHI", int(arrived * 1e6), 0x0100007F, 0, 0, len(data)))
            f.write(data)
    os.replace(os.path.join(scratch, "truth.csv"),
               os.path.join(run_dir, "truth.csv" if untidy is None else "untidy-truth.csv"))
    return len(got), time.monotonic() - started


def accuracy_of(build, run_dir, recording, truth):
    return json.loads(subprocess.run(
        ["node", os.path.join(HERE, "race_accuracy.mjs"), os.path.join(run_dir, recording),
         os.path.join(run_dir, truth)], env=dict(os.environ, CORVANTIS_BUILD=build),
        check=True, capture_output=True, text=True).stdout)


def accuracy_rows(accuracy):
    for name, key, target in (("delta at each lap's end, error s", "lapEnd", "p99 <= 0.03"),
                              ("delta mid-lap, error s", "midLap", "p99 <= 0.05")):
        a = accuracy[key]
        print("| %s | %d | %.4f | %.4f | %.4f | %s |" % (name, a["n"], a["median"], a["p99"], a["max"], target))
    f = accuracy["fuel"]
    print("| fuel per lap, error %% (model %.4f l, truth %.4f l) | %d laps | | %.3f | | <= 1 |" % (
        f["model"], f["truth"], f["laps"], f["errorPercent"]))


class IsolatedHandler(http.server.SimpleHTTPRequestHandler):
    def end_headers(self):
        self.send_header("Cross-Origin-Opener-Policy", "same-origin")
        self.send_header("Cross-Origin-Embedder-Policy", "require-corp")
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def log_message(self, *args):
        pass


def serve(folder):
    handler = lambda *a, **k: IsolatedHandler(*a, directory=folder, **k)  # noqa: E731
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def in_chromium(build, run_dir):
    root = os.path.join(run_dir, "served")
    subprocess.run(["rm", "-rf", root], check=True)
    subprocess.run(["cp", "-r", os.path.join(build, "web_root"), root], check=True)
    os.link(os.path.join(run_dir, "race.rec"), os.path.join(root, "race.rec"))
    subprocess.run(["cp", os.path.join(HERE, "race_page_bench.mjs"), root], check=True)
    server = serve(root)
    os.chdir(run_dir)  # the browser's profile goes into the current folder
    browser = chromium(1280, 800)
    try:
        browser.set_script_timeout(1800)
        browser.get("http://127.0.0.1:%d/index.html?view=full" % server.server_address[1])
        assert browser.execute_script("return crossOriginIsolated"), "not cross-origin isolated"
        cost = browser.execute_async_script(
            "import('./race_page_bench.mjs').then((b) => b.modelCost()).then(arguments[0], "
            "(e) => arguments[0]({error: String(e)}))")
        browser.execute_cdp_cmd("HeapProfiler.enable", {})

        def heap():
            browser.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
            return browser.execute_cdp_cmd("Runtime.getHeapUsage", {})["usedSize"]

        browser.execute_async_script(
            "import('./race_page_bench.mjs').then((b) => b.warmUp()).then(arguments[0])")
        before = heap()
        fed = browser.execute_async_script(
            "import('./race_page_bench.mjs').then((b) => b.twoHours()).then(arguments[0], "
            "(e) => arguments[0]({error: String(e)}))")
        after = heap()
        return cost, fed, before, after
    finally:
        browser.quit()
        server.shutdown()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--laps", type=int, default=20)
    parser.add_argument("--untidy-laps", type=int, default=10)
    parser.add_argument("--line-excess", type=float, default=3)
    parser.add_argument("--skip-race", action="store_true", help="reuse the last run's races")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    run_dir = os.path.join(build, "race-model-run")
    os.makedirs(run_dir, exist_ok=True)
    if not args.skip_race:
        count, seconds = run_race(build, run_dir, args.laps)
        print("race: %d datagrams in %.0f s" % (count, seconds))
        if args.untidy_laps > 0:
            count, seconds = run_race(build, run_dir, args.untidy_laps, {"excess": args.line_excess})
            print("untidy race: %d datagrams in %.0f s" % (count, seconds))
    accuracy = accuracy_of(build, run_dir, "race.rec", "truth.csv")
    untidy = None
    if args.untidy_laps > 0:
        untidy = accuracy_of(build, run_dir, "untidy.rec", "untidy-truth.csv")
    cost, fed, before, after = in_chromium(build, run_dir)
    print()
    print("Machine: %s" % machine())
    print()
    print("| Figure | n | median | p99 | max | target |")
    print("|---|---|---|---|---|---|")
    accuracy_rows(accuracy)
    if "error" in cost:
        raise SystemExit(cost["error"])
    print("| model cost per datagram in Chromium, ms (mean %.4f) | %d | %.4f | %.4f | %.4f | p99 <= 0.2 |" % (
        cost["mean"], cost["n"], cost["median"], cost["p99"], cost["max"]))
    print("| page fed a 2-hour session (%d datagrams, %d laps): JS heap growth, MB | | | %.2f | | <= 20 |" % (
        fed["datagrams"], fed["laps"], (after - before) / 1e6))
    print()
    print("laps seen by the model: %s" % accuracy["laps"])
    if untidy is not None:
        print()
        print("The untidy race: a line %g %% longer than the lap, a 30 s pause, a spin, a 1 s Wi-Fi stall" %
              args.line_excess)
        print()
        print("| Figure | n | median | p99 | max | target |")
        print("|---|---|---|---|---|---|")
        accuracy_rows(untidy)
        print()
        print("laps seen by the model: %s" % untidy["laps"])


if __name__ == "__main__":
    main()
