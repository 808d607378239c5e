"""Records a stream from the simulated host for the page's node tests: corvantis_simhost drives
the real plug-in round a short track from the grid for a few laps, and corvantis_listen records
every datagram it receives (its own format, with arrival times) into --out; the host's own lines
(one for each lap, with the last lap's time) go beside it, into FILE-host.txt.

Usage: record_stream.py --build BUILD --host HOST --out FILE [--seconds 70]"""
import argparse
import os
import subprocess
import sys

import harness
from test_listen import Listener, exe

TRACK = 1000  # m: a lap in about half a minute


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--seconds", type=float, default=70)
    args = parser.parse_args()
    harness.BUILD = os.path.abspath(args.build)
    harness.reset_drive_root("ri1_plugins_out")
    out = os.path.abspath(args.out)
    os.makedirs(os.path.dirname(out), exist_ok=True)
    listener = Listener("--seconds", str(args.seconds + 4), "--record", harness.windows_path(out))
    plugin_dir = harness.scratch("plugin")
    harness.write_preferences(plugin_dir, port=listener.port)
    host = subprocess.run(
        [harness.WINE, exe("corvantis_simhost.exe"), "--dll", harness.windows_path(harness.dll_path()),
         "--workdir", "plugin", "--cars", "8", "--seconds", str(args.seconds), "--seed", "5",
         "--track-length", str(TRACK), "--verbose"],
        stdin=subprocess.DEVNULL, capture_output=True, timeout=args.seconds + 120)
    code, listened, errors = listener.finish(timeout=args.seconds + 60)
    # The host's own account of the laps (--verbose: one line each), for the tests to compare.
    with open(os.path.splitext(out)[0] + "-host.txt", "wb") as f:
        f.write(host.stdout)
    sys.stdout.write(host.stdout.decode("latin-1") + listened)
    if host.returncode != 0 or code != 0:
        sys.stderr.write(host.stderr.decode("latin-1") + errors)
        sys.exit(1)


if __name__ == "__main__":
    main()
