"""Runs corvantis_bench.exe under Wine, plays the three receiving devices, prints the table.

Usage: python3 bench/bench.py --build BUILD [--pace-seconds 60] [--failing-seconds 20]
(bench/run.sh builds first and then runs this.)

Everything the run writes stays in BUILD/bench-run: a Wine prefix of its own (so that a test
run's wineserver -k in the same build never cuts into a measurement) and a scratch folder that
the bench sees as drive B:, its working directory, where start-up's preferences.ini and the
plug-in's log at the root of the drive land. The receivers are UDP sockets on 127.0.0.1, .2 and
.3 sharing one port; they time each datagram on arrival with the Linux monotonic clock.
"""
import argparse
import math
import os
import platform
import select
import shutil
import socket
import statistics
import subprocess
import sys
import threading
import time

DEVICES = ("127.0.0.1", "127.0.0.2", "127.0.0.3")
WORDS_TRIED = (0x027F, 0x007F, 0x0C7F, 0x037E)  # bench/x87_state.cpp, in its order
PERIOD_MS = 25.0


# The lane whose files the figures come from, named in every report's header: set when the
# run's prefix is booted from its build's Wine settings.
LANES = {"win32": "the 32-bit release build", "win64": "the 64-bit test lane (x86_64, never a "
         "release: the simulator's figures are the 32-bit build's)"}
lane = None


def wine_env(prefix, build):
    """This process's environment with the build's Wine settings (BUILD/wine.env: the project's
    and its lane's) and the prefix."""
    global lane
    env = dict(os.environ)
    with open(os.path.join(build, "wine.env"), encoding="utf-8") as f:
        for line in f:
            if line[:1].isalpha():
                key, value = line.strip().split("=", 1)
                env[key] = value
    env["WINEPREFIX"] = prefix
    lane = LANES.get(env.get("WINEARCH"), "unknown")
    return env


def quiet(command, env):
    subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False, timeout=300)


def boot_prefix(run_dir, build=None):
    """A warm prefix whose drive B: is the scratch folder, emptied for this run, with the Wine
    of the build whose programs the run starts (by default the folder that holds run_dir)."""
    prefix = os.path.join(run_dir, "wineprefix")
    scratch = os.path.join(run_dir, "scratch")
    os.makedirs(prefix, exist_ok=True)
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    env = wine_env(prefix, build or os.path.dirname(os.path.abspath(run_dir)))
    # Wine's service processes inherit the first program's streams: boot on /dev/null.
    quiet(["wineserver", "-p"], env)
    quiet([env["WINE"], "wineboot"] if os.path.exists(os.path.join(prefix, "system.reg")) else
          [env["WINE"], "wineboot", "-i"], env)
    link = os.path.join(prefix, "dosdevices", "b:")
    if os.path.lexists(link):
        os.remove(link)
    os.symlink(scratch, link)
    return prefix, scratch, env


def bind_receivers():
    for _ in range(50):
        sockets = []
        try:
            for address in DEVICES:
                s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                sockets.append(s)
                s.bind((address, sockets[0].getsockname()[1] if len(sockets) > 1 else 0))
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
                s.setblocking(False)
            return sockets
        except OSError:
            for s in sockets:
                s.close()
    raise OSError("no UDP port free on all three loopback addresses")


class Receivers(threading.Thread):
    """Collects (arrival ns, device, length) until stopped or `limit` seconds have passed."""

    def __init__(self, limit):
        super().__init__(daemon=True)
        self.sockets = bind_receivers()
        self.port = self.sockets[0].getsockname()[1]
        self.device_of = {s.fileno(): a for s, a in zip(self.sockets, DEVICES)}
        self.arrivals = []
        self.stopping = False
        self.deadline = time.monotonic() + limit

    def run(self):
        by_fd = {s.fileno(): s for s in self.sockets}
        while not self.stopping and time.monotonic() < self.deadline:
            ready, _, _ = select.select(self.sockets, [], [], 0.1)
            now = time.monotonic_ns()
            for s in ready:
                while True:
                    try:
                        data = s.recv(65536)
                    except BlockingIOError:
                        break
                    self.arrivals.append((now, self.device_of[s.fileno()], len(data)))
        for s in by_fd.values():
            s.close()

    def stop(self):
        self.stopping = True
        self.join(2)


def prefix_process(prefix, matches):
    """The Linux process of our Wine prefix whose /proc entry `matches` (a function of the
    process's comm and cmdline bytes), or None."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % entry, "rb") as f:
                comm = f.read()
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                cmdline = f.read()
            if not matches(comm, cmdline):
                continue
            with open("/proc/%s/environ" % entry, "rb") as f:
                if ("WINEPREFIX=" + prefix).encode() in f.read().split(b"\0"):
                    return int(entry)
        except OSError:
            continue
    return None


def wineserver_pid(prefix):
    """The wineserver of our prefix (read-only: its CPU time is the other half of each send)."""
    return prefix_process(prefix, lambda comm, _: comm.strip().startswith(b"wineserver"))


def bench_pid(prefix):
    """The Linux process that runs corvantis_bench.exe in our prefix."""
    return prefix_process(prefix, lambda _, cmdline: b"corvantis_bench.exe" in cmdline)


def task_times(pid):
    """Each thread's CPU time so far, in ns, from the scheduler's own count."""
    times = {}
    if pid is None:
        return times
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return times
    for tid in tasks:
        try:
            with open("/proc/%d/task/%s/schedstat" % (pid, tid)) as f:
                times[int(tid)] = int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            continue
    return times


def cpu_seconds(pid):
    """CPU time of all of a process's threads so far, from the scheduler's own count (ns
    resolution), or None once it is gone."""
    times = task_times(pid)
    return sum(times.values()) / 1e9 if times else None


def parse_fields(words):
    """key=value words; values that read as numbers become floats."""
    out = {}
    for word in words:
        key, _, value = word.partition("=")
        try:
            out[key] = float(value)
        except ValueError:
            out[key] = value
    return out


def run_bench(build, dll_path, pace, failing):
    run_dir = os.path.join(build, "bench-run")
    prefix, scratch, env = boot_prefix(run_dir)
    exe = os.path.join(build, "corvantis_bench.exe")
    dll = "Z:" + dll_path.replace("/", "\\")
    server = wineserver_pid(prefix)
    receivers = Receivers(limit=pace + failing + 300)
    receivers.start()
    results = {"copy": {}, "load": {}, "marks": {}, "load_average": load_average()}
    process = subprocess.Popen(
        [env["WINE"], exe, dll, str(receivers.port), str(pace), str(failing)], cwd=scratch, env=env,
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    killer = threading.Timer(pace + failing + 300, process.kill)
    killer.start()
    pid = None
    try:
        for raw in process.stdout:
            now = time.monotonic_ns()
            words = raw.decode("latin-1").split()
            if not words:
                continue
            if words[0] == "mark":
                if pid is None:
                    pid = bench_pid(prefix)
                results["marks"][(words[1], words[2])] = (
                    now, task_times(pid), sum(task_times(server).values()) if server else None)
                process.stdin.write(b"ok\n")
                process.stdin.flush()
            elif words[0] == "copy":
                results["copy"][words[1]] = parse_fields(words[2:])
            elif words[0] == "load":
                results["load"][words[1]] = parse_fields(words[2:])
            elif words[0] in ("clock", "lock", "passes", "floor"):
                results[words[0]] = parse_fields(words[1:])
            elif words[0] == "x87stack":
                results["x87stack"] = {k: int(v, 16) for k, _, v in
                                       (w.partition("=") for w in words[1:])}
            elif words[0] == "done":
                results["done"] = True
            elif words[0] == "x87values":
                results["x87values"] = words[1:]
            elif words[0] == "x87":
                fields = {k: int(v, 16) for k, _, v in
                          (w.partition("=") for w in words[1:] if "=" in w)}
                fields["stored"] = [w for w in words[1:] if "=" not in w]
                results.setdefault("x87", []).append(fields)
        code = process.wait()
        errors = process.stderr.read().decode("latin-1")
    finally:
        killer.cancel()
        receivers.stop()
        quiet(["wineserver", "-k"], env)
    # A build whose updates run x87 code ends the bench under the word with unmasked traps,
    # in the last section: what came before is still shown, with the exit code.
    if code != 0 and "x87" not in results:
        sys.exit("corvantis_bench failed (exit %s): %s" % (code, errors.strip()))
    results["exit"] = code
    results["arrivals"] = receivers.arrivals
    results["log_lines"] = count_log_lines(scratch)
    return results


def count_log_lines(scratch):
    path = os.path.join(scratch, "ri1_plugins_out", "log_error.txt")
    counts = {}
    try:
        with open(path, "rb") as f:
            for line in f:
                text = line.decode("latin-1").strip()
                counts[text] = counts.get(text, 0) + 1
    except OSError:
        pass
    return counts


def nearest_rank(values, share):
    """The smallest value that at least `share` of the values stay within."""
    ordered = sorted(values)
    return ordered[max(1, math.ceil(share * len(ordered))) - 1]


def mark_time(results, what, edge):
    return results["marks"][(what, edge)][0]


def sender_cpu(results, phase):
    """CPU ns of the threads that the phase's start-up created, over the phase, and their count."""
    marks = results["marks"]
    if (phase, "end") not in marks:
        return None, 0
    startup, begin, end = (marks[(phase, e)][1] for e in ("startup", "begin", "end"))
    new = [tid for tid in begin if tid not in startup]
    return sum(end.get(tid, begin[tid]) - begin[tid] for tid in new), len(new)


def window_cpu(results, what):
    """CPU ns of the whole bench process, and of wineserver, between two marks."""
    marks = results["marks"]
    if (what, "end") not in marks:
        return None, None
    (_, b, sb), (_, e, se) = marks[(what, "begin")], marks[(what, "end")]
    process = sum(e[tid] - b[tid] for tid in b if tid in e)
    return process, (se - sb) if sb is not None and se is not None else None


def pace_of(results, device):
    begin = mark_time(results, "healthy", "begin")
    end = mark_time(results, "healthy", "end")
    times = [t for t, d, _ in results["arrivals"] if d == device and begin <= t <= end]
    lengths = {n for t, d, n in results["arrivals"] if d == device and begin <= t <= end}
    intervals = [(b - a) / 1e6 for a, b in zip(times, times[1:])]
    if len(intervals) < 2:
        return None
    span = (times[-1] - times[0]) / 1e9
    return {
        "count": len(times), "seconds": span, "rate": (len(times) - 1) / span,
        "median": statistics.median(intervals), "p99": nearest_rank(intervals, 0.99),
        "max": max(intervals), "min": min(intervals), "lengths": sorted(lengths),
    }


def machine():
    model = "unknown"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    wine = subprocess.run([os.environ.get("WINE", "wine"), "--version"], capture_output=True,
                          text=True).stdout.strip()
    return "%d cores (nproc), %s, %s, Linux %s; figures from %s" % (
        os.cpu_count(), model, wine, platform.release(), lane or "no Wine program")


def load_average():
    try:
        with open("/proc/loadavg") as f:
            return " ".join(f.read().split()[:3])
    except OSError:
        return "unknown"


def verdict(ok):
    return "yes" if ok else "NO"


def tree_state():
    """The commit that was measured, and whether the working tree differed from it."""
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    try:
        commit = subprocess.run(["git", "-C", root, "rev-parse", "--short", "HEAD"],
                                capture_output=True, text=True, timeout=10).stdout.strip()
        dirty = subprocess.run(["git", "-C", root, "status", "--porcelain", "--untracked-files=no"],
                               capture_output=True, text=True, timeout=10).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        return "unknown"
    return commit + (" with uncommitted changes" if dirty else "")


def print_run_header(command):
    """The lines every desk bench opens its report with: where and when it ran, and how."""
    print("Machine: " + machine())
    print("Tree: " + tree_state() + ", " + time.strftime("%Y-%m-%d %H:%M %Z") +
          ", load average " + load_average())
    print("Command: " + command)
    print()


def print_table(results, command):
    print("Machine: " + machine())
    print("Tree: " + tree_state() + ", " + time.strftime("%Y-%m-%d %H:%M %Z"))
    print("Load average (1, 5, 15 min) at the start: " + results["load_average"])
    print("Command: " + command)
    print()
    print("1. Update cost per call (fastest of 401 batches), against a plain copy of as many bytes")
    print("   as the update must touch (the larger of the bytes it reads and the bytes it writes)")
    print()
    print("| update | reads B | writes B | copy B | memcpy ns | rep movsb ns | record code ns | "
          "DLL slot ns (lock incl.) | ratio code | ratio slot | at most 2x |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|")
    labels = {"telemetry": "telemetry", "scoring_20": "scoring, 20 cars",
              "scoring_64": "scoring, 64 cars"}
    for key, label in labels.items():
        r = results["copy"].get(key)
        if r is None:
            continue
        code_ratio = r["copy_ns"] / r["plain_ns"]
        slot_ratio = r["slot_ns"] / r["plain_ns"]
        print("| %s | %d | %d | %d | %.1f | %.1f | %.1f | %.1f | %.2f | %.2f | %s |" % (
            label, r["read"], r["written"], r["copy_bytes"], r["memcpy_ns"], r["movs_ns"],
            r["copy_ns"], r["slot_ns"], code_ratio, slot_ratio, verdict(slot_ratio <= 2.0)))
    print("(ratios against the faster of the two plain copies)")
    print()
    if "lock" in results:
        print("Record lock, enter + leave, free (part of every slot call): %.1f ns" %
              results["lock"]["pair_ns"])
    s20, s64 = results["copy"].get("scoring_20"), results["copy"].get("scoring_64")
    if s20 and s64:
        print("Scoring, each further car: %.2f ns (record code), %.2f ns (slot)" % (
            (s64["copy_ns"] - s20["copy_ns"]) / 44, (s64["slot_ns"] - s20["slot_ns"]) / 44))
    print()
    print("2. Host thread: telemetry slot call times while the sender serves three devices")
    print("   (calls at random 0.2-1.8 ms gaps; lock wait included)")
    print()
    print("| sends | calls | median us | p99 us | p99.9 us | max us | calls > 5 us | "
          "p99.9 limit | met |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---|")
    for phase, label, limit_us in (("healthy", "healthy", 5), ("failing", "failing every pass", 10)):
        r = results["load"].get(phase)
        if r is None:
            continue
        print("| %s | %d | %.3f | %.3f | %.3f | %.1f | %d | %d us | %s |" % (
            label, r["calls"], r["median_ns"] / 1000, r["p99_ns"] / 1000, r["p999_ns"] / 1000,
            r["max_ns"] / 1000, r["over5us"], limit_us, verdict(r["p999_ns"] <= 1000 * limit_us)))
    idle = results["load"].get("idle")
    if idle:
        print("| none: no preferences.ini, the sender only pauses | %d | %.3f | %.3f | %.3f | %.1f "
              "| %d | (baseline) | |" % (
                  idle["calls"], idle["median_ns"] / 1000, idle["p99_ns"] / 1000,
                  idle["p999_ns"] / 1000, idle["max_ns"] / 1000, idle["over5us"]))
    passes = results.get("passes")
    if passes:
        print()
        print("A call can wait only for a pass's copy of the datagram under the lock (median %.2f us,"
              % (passes["locked_median_ns"] / 1000))
        print("section 5); the sends and any log lines follow after the lock is left.")
    print()
    print("3. Pace at the receivers during the healthy phase")
    print()
    print("| device | datagrams | bytes | per s (limit 40) | median ms | p99 ms | max ms | "
          "median within 1 ms of 25 |")
    print("|---|---:|---:|---:|---:|---:|---:|---|")
    for device in DEVICES:
        p = pace_of(results, device)
        if p is None:
            print("| %s | none | | | | | | NO |" % device)
            continue
        print("| %s | %d | %s | %.2f | %.3f | %.3f | %.3f | %s |" % (
            device, p["count"], "/".join(map(str, p["lengths"])), p["rate"], p["median"],
            p["p99"], p["max"], verdict(abs(p["median"] - PERIOD_MS) <= 1.0)))
    print()
    print("4. Sender thread CPU time: the scheduler's count for the threads that start-up")
    print("   created (from /proc, in ns), beside GetThreadTimes (Wine: 10 ms steps)")
    print()
    floors = floor_shares(results)
    floor, per_call_floor = floors.get("pass_floor"), floors.get("wait_floor")
    print("| sends | phase s | sender CPU ms | per minute ms | share of one core | "
          "GetThreadTimes ms | wineserver CPU ms | against the floor | within 10% | "
          "against the per-call floor |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---|---:|")
    for phase, label in (("healthy", "healthy"), ("failing", "failing every pass")):
        r = results["load"].get(phase)
        cpu, _ = sender_cpu(results, phase)
        if r is None or cpu is None:
            continue
        share = cpu / 1e9 / r["seconds"]
        _, server = window_cpu(results, phase)
        against = "%.3fx" % (share / floor) if floor else ""
        check = (verdict(share <= 1.1 * floor) if floor else "") if phase == "healthy" \
            else "(no limit)"
        print("| %s | %.1f | %.1f | %.1f | %.3f%% | %.0f | %s | %s | %s | %s |" % (
            label, r["seconds"], cpu / 1e6, 60000 * share, 100 * share,
            1000 * r["sender_cpu_s"], "%.0f" % (server / 1e6) if server is not None else "",
            against, check, "%.3fx" % (share / per_call_floor) if per_call_floor else ""))
    if floor:
        print("(the floor: passes of a timed 25 ms wait and three sends to three devices, made")
        print(" with no plug-in code, %.3f%% of one core; the per-call floor: three sends and one"
              % (100 * floor))
        print(" wait, each measured in a loop of its own, %.3f%%; section 6)" %
              (100 * (per_call_floor or 0)))
    print()
    print_why(results)
    print_x87(results)
    logged = results["log_lines"]
    if logged:
        print("Log lines written during the run: " +
              "; ".join("%s x %d" % (k, v) for k, v in sorted(logged.items())))


def floor_shares(results):
    """The share of one core that three sends and one pause every 25 ms cost the platform
    alone, by kind of pause ("sleep_floor", "wait_floor")."""
    floor, shares = results.get("floor"), {}
    if not floor:
        return shares
    send, _ = window_cpu(results, "send_floor")
    if send is None:
        return shares
    for what in ("sleep_floor", "wait_floor"):
        pause, _ = window_cpu(results, what)
        if pause is not None:
            per_second_us = 40 * (3 * send / floor["send_count"] + pause / floor["pause_count"]) / 1000
            shares[what] = per_second_us / 1e6
    passes, _ = window_cpu(results, "pass_floor")
    if passes is not None:
        shares["pass_floor"] = passes / (mark_time(results, "pass_floor", "end") -
                                         mark_time(results, "pass_floor", "begin"))
    return shares


def print_x87(results):
    rows, values = results.get("x87", []), results.get("x87values", [])
    if not rows:
        return
    print("7. The slots under the simulator's x87 states: lap distance / time behind / best lap")
    print("   as stored for each host value, under each control word; the word and exception")
    print("   flags read back after the call")
    print()
    print("| host value | " + " | ".join("word %04x" % r["word"] for r in rows) + " |")
    print("|---:|" + "---:|" * len(rows))
    for i, value in enumerate(values):
        print("| %s | %s |" % (value, " | ".join(
            r["stored"][i] if i < len(r["stored"]) else "" for r in rows)))
    print("| word after | " + " | ".join("%04x" % r["after"] for r in rows) + " |")
    print("| exception flags after | " + " | ".join("%02x" % r["flags"] for r in rows) + " |")
    print()
    same = all(r["stored"] == rows[0]["stored"] for r in rows)
    words_kept = all(r["after"] == r["word"] for r in rows)
    print("Identical under every word: %s; every word read back unchanged: %s; no exception "
          "flag: %s" % (verdict(same and len(rows) == 4), verdict(words_kept),
                        verdict(all(r["flags"] == 0 for r in rows))))
    stack = results.get("x87stack")
    if stack:
        print("Telemetry with all eight x87 registers in use: record as with them empty: %s; "
              "registers kept: %s; no exception flag: %s" % (
                  verdict(stack["exact"] == 1), verdict(stack["kept"] == 1),
                  verdict(stack["flags"] == 0)))
    if not results.get("done"):
        what = ("the scoring slot under word %04x" % WORDS_TRIED[len(rows)]
                if len(rows) < len(WORDS_TRIED) else "the telemetry slot with the registers full")
        print("corvantis_bench ended (exit code %d) in %s: the call did not return" % (
            results["exit"], what))
    print()


def print_why(results):
    passes, floor = results.get("passes"), results.get("floor")
    if passes:
        print("5. Why: a sending pass of an in-process object (the library's code, linked in),")
        print("   timed through the platform seam for 10 s")
        print()
        print("| measure | count | median us | p99 us | p99.9 us | max us |")
        print("|---|---:|---:|---:|---:|---:|")
        rows = (("send", "sends", "one sendto"),
                ("pass", "passes", "a pass's three sends, first start to third end (lock left)"),
                ("locked", "locked", "a pass's start, pause's end to first send: ready test, "
                 "lock, copy of the datagram"))
        for key, count, label in rows:
            print("| %s | %d | %.1f | %.1f | %.1f | %.1f |" % (
                label, passes[count], passes[key + "_median_ns"] / 1000,
                passes[key + "_p99_ns"] / 1000, passes[key + "_p999_ns"] / 1000,
                passes[key + "_max_ns"] / 1000))
        print()
    if floor:
        print("6. The platform alone (no plug-in code): what each of the sender's calls costs")
        print("   (the bench process's CPU time from /proc around each run of calls)")
        print()
        print("| call | calls | CPU us per call | wineserver CPU us per call | lasts (median) |")
        print("|---|---:|---:|---:|---:|")
        per_call = {}
        for what, label, count, lasts in (
                ("send_floor", "sendto, 1172 bytes, non-blocking, to 127.0.0.1",
                 floor["send_count"], "%.1f us" % floor["send_wall_us"]),
                ("sleep_floor", "Sleep(25)", floor["pause_count"], "%.3f ms" % floor["sleep_ms"]),
                ("wait_floor", "WaitForSingleObject(event, 25), timing out",
                 floor["pause_count"], "%.3f ms" % floor["wait_ms"])):
            process, server = window_cpu(results, what)
            if process is None:
                continue
            per_call[what] = process / count / 1000
            print("| %s | %d | %.1f | %s | %s |" % (
                label, count, per_call[what],
                "%.1f" % (server / count / 1000) if server is not None else "", lasts))
        print()
        if "send_floor" in per_call:
            for what, label in (("sleep_floor", "Sleep(25)"), ("wait_floor", "the timed wait")):
                if what in per_call:
                    per_second = 40 * (3 * per_call["send_floor"] + per_call[what])
                    print("Floor for a sender with three devices and %s: %.0f us CPU a second, "
                          "%.3f%% of one core" % (label, per_second, per_second / 1e4))
        share = floor_shares(results).get("pass_floor")
        if share is not None:
            _, server = window_cpu(results, "pass_floor")
            seconds = (mark_time(results, "pass_floor", "end") -
                       mark_time(results, "pass_floor", "begin")) / 1e9
            print("Floor as the sender makes its passes (%d times a timed 25 ms wait, then one "
                  "send to each" % floor["pass_count"])
            print("of three devices from three sockets): %.3f%% of one core, wineserver %s" % (
                100 * share, "%.3f%%" % (100 * server / 1e9 / seconds) if server is not None
                else "unknown"))
        print()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--pace-seconds", type=float, default=60)
    parser.add_argument("--failing-seconds", type=float, default=20)
    parser.add_argument("--dll", help="another build of the plug-in (default: BUILD's own)")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    dll = os.path.abspath(args.dll or os.path.join(build, "CorvantisPlugin.dll"))
    results = run_bench(build, dll, args.pace_seconds, args.failing_seconds)
    command = "bash bench/run.sh %s %g %g" % (os.path.relpath(build), args.pace_seconds,
                                             args.failing_seconds)
    if args.dll:
        command = "python3 bench/bench.py --build %s --pace-seconds %g --failing-seconds %g " \
                  "--dll %s" % (os.path.relpath(build), args.pace_seconds, args.failing_seconds,
                                os.path.relpath(dll))
    print_table(results, command)


if __name__ == "__main__":
    main()
