"""Records a stream from the simulated host for the page's node tests: corvantis_simhost drives
the real plug-in round a short track for a few laps, and corvantis_listen records every datagram
it receives (its own format, with arrival times) into --out; the host's own lines (one for each
lap, with the last lap's time) go beside it, into FILE-host.txt.

--race steady (the default): from the grid, for --seconds.
--race untidy: the race of UNTIDY below, as untidy as a real one, for as long as it lasts; the
host's truth goes beside the recording too, into FILE-truth.csv (--truth) and FILE-laps.csv
(--truth-laps), and the race's options into FILE-race.json.
--race busy: the race of BUSY below, in traffic, for as long as it lasts; the truth as for
untidy, every car's in every scoring update into FILE-cars.csv (--truth-cars) and the pit
stops into FILE-stops.csv (--truth-stops).

Usage: record_stream.py --build BUILD --host HOST --out FILE [--seconds 70] [--race untidy|busy]"""
import argparse
import json
import os
import subprocess
import sys

import harness
from test_listen import Listener, exe

TRACK = 1000  # m: a lap in about half a minute

# Joined 20 s into the session, in lap 1; laps of about 29 s, lap 2 from about 36 s. On a line
# 3 % longer than the lap: scoring held back for 1 s in lap 2 (and late by up to 20 ms
# throughout), a spin in lap 3, a 30 s pause in lap 4, back to the garage early in lap 5; the
# new car stands 5 s, drives out (its lap 1, from about 143 s), laps twice more and the run
# ends about 5 s into its lap 4.
UNTIDY = {"--start-at": 20, "--line-excess": 3, "--scoring-burst-at": 50,
          "--scoring-burst-seconds": 1, "--scoring-jitter": 20, "--spin-at": 75,
          "--spin-seconds": 2, "--pause-at": 110, "--pause-seconds": 30, "--garage-at": 135,
          "--garage-seconds": 5}
UNTIDY_SECONDS = 238 - 20 + 30  # to session time 238, the pause included

# Joined 40 s into the session, in lap 2, with the other seven cars' paces spread from 70 % to
# 130 % of the player's: the fastest laps the player from about 100 s, the player laps the
# slowest from about 260 s. A local yellow in the second sector from 70 s to 90 s. Each lap of
# a stint 1.5 s slower than the one before; pit stops on laps 5 (12 l, from about 161 s) and 8
# (a full tank, from about 269 s), through a lane of 300 m limited to 60 km/h. The run ends at
# 298 s, some 4 s after the second stop's exit.
BUSY = {"--start-at": 40, "--pace-spread": 30, "--sector-yellow-at": 70, "--sector": 2,
        "--sector-yellow-seconds": 20, "--pace-loss": 1.5, "--pit-at": ["5:12", "8"],
        "--pit-lane-length": 300, "--pit-speed-limit": 60}
BUSY_SECONDS = 298 - 40

RACES = {"untidy": (UNTIDY, UNTIDY_SECONDS, ("truth", "laps")),
         "busy": (BUSY, BUSY_SECONDS, ("truth", "laps", "cars", "stops"))}

def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--seconds", type=float, default=70)
    parser.add_argument("--race", choices=("steady",) + tuple(RACES), default="steady")
    args = parser.parse_args()
    harness.BUILD = os.path.abspath(args.build)
    harness.reset_drive_root("ri1_plugins_out")
    out = os.path.abspath(args.out)
    os.makedirs(os.path.dirname(out), exist_ok=True)
    base = os.path.splitext(out)[0]
    race = []
    if args.race in RACES:
        options, args.seconds, truths = RACES[args.race]
        for option, value in options.items():
            for one in value if isinstance(value, list) else [value]:  # a list: given again
                race += [option, str(one)]
        for truth in truths:
            race += ["--truth" if truth == "truth" else "--truth-" + truth,
                     harness.windows_path("%s-%s.csv" % (base, truth))]
        with open(base + "-race.json", "w") as f:
            json.dump({"track": TRACK, "options": options}, f, indent=1)
    listener = Listener("--seconds", str(args.seconds + 4), "--record", harness.windows_path(out))
    plugin_dir = harness.scratch("plugin")
    harness.write_preferences(plugin_dir, port=listener.port)
    host = subprocess.run(
        [harness.WINE, exe("corvantis_simhost.exe"), "--dll", harness.windows_path(harness.dll_path()),
         "--workdir", "plugin", "--cars", "8", "--seconds", str(args.seconds), "--seed", "5",
         "--track-length", str(TRACK), "--verbose"] + race,
        stdin=subprocess.DEVNULL, capture_output=True, timeout=args.seconds + 120)
    code, listened, errors = listener.finish(timeout=args.seconds + 60)
    # The host's own account of the laps (--verbose: one line each), for the tests to compare.
    with open(base + "-host.txt", "wb") as f:
        f.write(host.stdout)
    sys.stdout.write(host.stdout.decode("latin-1") + listened)
    if host.returncode != 0 or code != 0:
        sys.stderr.write(host.stderr.decode("latin-1") + errors)
        sys.exit(1)


if __name__ == "__main__":
    main()
