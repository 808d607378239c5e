"""The desk tools' command lines under Wine: a mistake on the command line is named plainly
(an unknown option, a stray word, a missing or bad value) and ends the program with code 2
before it does anything; --help lists every option, and the README lists the same ones."""
import os
import re
import subprocess
import unittest

import harness

TOOLS = ("corvantis_listen", "corvantis_simhost", "corvantis_web")

# (tool, arguments, what stderr must say after "tool: ").
MISTAKES = [
    ("corvantis_listen", ["--bogus"], "The following argument was not expected: --bogus"),
    ("corvantis_listen", ["extra"], "The following argument was not expected: extra"),
    ("corvantis_listen", ["--port", "5000", "extra"], "not expected: extra"),
    ("corvantis_listen", ["--port"], "--port: 1 required"),
    ("corvantis_listen", ["--port", "70000"], "--port: Value 70000 not in range 0 to 65535"),
    ("corvantis_listen", ["--count", "0"], "--count: Value 0 not in range"),
    ("corvantis_listen", ["--seconds", "soon"], "--seconds: not a number from 0"),
    ("corvantis_listen", ["--seconds", "nan"], "--seconds: not a number from 0"),
    ("corvantis_simhost", ["--bogus"], "The following argument was not expected: --bogus"),
    ("corvantis_simhost", ["stray"], "The following argument was not expected: stray"),
    ("corvantis_simhost", ["--verbose", "--seconds"], "--seconds: 1 required"),
    ("corvantis_simhost", ["--cars", "0"], "--cars: Value 0 not in range 1 to 100"),
    ("corvantis_simhost", ["--cars", "2.5"], "--cars: Value 2.5 not in range"),
    ("corvantis_simhost", ["--pace-spread", "41"], "--pace-spread: not a number from 0 to 40: 41"),
    ("corvantis_simhost", ["--seed", "-1"], "Could not convert: --seed = -1"),
    ("corvantis_simhost", ["--seed", "4294967296"], "Could not convert: --seed"),
    ("corvantis_simhost", ["--telemetry-hz", "nan"], "--telemetry-hz: not a number from 1 to 400"),
    ("corvantis_simhost", ["--scoring-hz", "0.1"], "--scoring-hz: not a number from 0.2 to 50"),
    ("corvantis_simhost", ["--start-at", "1e9"], "--start-at: not a number from 0 to 1e+06"),
    ("corvantis_simhost", ["--start-at", "100", "--session-length", "60"],
     "--start-at 100 is not before the session's end at 60 s"),
    ("corvantis_simhost", ["--pit-at", "0"], "--pit-at: Value 0 not in range 1 to 10000"),
    ("corvantis_simhost", ["--pit-at", "3:150"], "--pit-at: litres not a number from 0 to 100: 3:150"),
    ("corvantis_simhost", ["--pit-at", "3:"], "--pit-at: litres not a number from 0 to 100: 3:"),
    ("corvantis_simhost", ["--pit-at", "soon"], "--pit-at: not LAP or LAP:LITRES: soon"),
    ("corvantis_simhost", ["--pit-at", "4", "--pit-at", "4:10"], "--pit-at asks for two stops on lap 4"),
    ("corvantis_simhost", ["--track-length", "1000", "--pit-lane-length", "90"],
     "--pit-lane-length 90 is not from 10 % to 50 % of the 1000 m lap (100 to 500 m)"),
    ("corvantis_simhost", ["--pit-speed-limit", "10"], "--pit-speed-limit: not a number from 20 to 200"),
    ("corvantis_simhost", ["--pace-loss", "-1"], "--pace-loss: not a number from 0 to 10: -1"),
    ("corvantis_simhost", ["--yellow-seconds", "0"], "--yellow-seconds: not a number from 1 to 3600"),
    ("corvantis_simhost", ["--sector-yellow-at", "30"], "--sector-yellow-at requires --sector"),
    ("corvantis_simhost", ["--sector", "2"], "--sector requires --sector-yellow-at"),
    ("corvantis_simhost", ["--sector-yellow-at", "30", "--sector", "0"], "--sector: Value 0 not in range 1 to 3"),
    ("corvantis_simhost", ["--sector-yellow-seconds", "0"], "--sector-yellow-seconds: not a number from 1 to 3600"),
    ("corvantis_simhost", ["--truth", "no/such/folder/truth.csv"], "cannot write no/such/folder/truth.csv"),
    ("corvantis_simhost", ["--x87-word", "0x10000"], "--x87-word: Value 0x10000 not in range"),
    ("corvantis_simhost", ["--truth-laps", "no/such/folder/laps.csv"], "cannot write no/such/folder/laps.csv"),
    ("corvantis_simhost", ["--truth-cars", "no/such/folder/cars.csv"], "cannot write no/such/folder/cars.csv"),
    ("corvantis_simhost", ["--truth-stops", "no/such/folder/stops.csv"], "cannot write no/such/folder/stops.csv"),
    ("corvantis_simhost", ["--line-excess", "-11"], "--line-excess: not a number from -10 to 10"),
    ("corvantis_simhost", ["--pause-seconds", "0"], "--pause-seconds: not a number from 0.1 to 3600"),
    ("corvantis_simhost", ["--start-at", "50", "--pause-at", "10"], "--pause-at 10 is before --start-at 50"),
    ("corvantis_simhost", ["--start-at", "50", "--scoring-burst-at", "49"],
     "--scoring-burst-at 49 is before --start-at 50"),
    ("corvantis_simhost", ["--spin-seconds", "601"], "--spin-seconds: not a number from 0 to 600"),
    ("corvantis_simhost", ["--garage-seconds", "0"], "--garage-seconds: not a number from 1 to 3600"),
    ("corvantis_simhost", ["--scoring-jitter", "1001"], "--scoring-jitter: not a number from 0 to 1000"),
    ("corvantis_simhost", ["--scoring-burst-seconds", "0"], "--scoring-burst-seconds: not a number from 0.1 to 60"),
    ("corvantis_web", ["--bogus"], "The following argument was not expected: --bogus"),
    ("corvantis_web", ["--http-port", "65536"], "--http-port: Value 65536 not in range"),
    ("corvantis_web", ["--bind", "localhost"], "--bind: not an IPv4 address: localhost"),
    ("corvantis_web", ["--bind", "192.168.1.256"], "--bind: not an IPv4 address"),
    ("corvantis_web", ["--idle-timeout", "0"], "--idle-timeout: not a number from 1 to 3600"),
    ("corvantis_web", ["--stats", "nan"], "--stats: not a number from 0 to 86400"),
    ("corvantis_web", ["--speed", "2"], "--speed requires --replay"),
    ("corvantis_web", ["--replay", "race.pcap", "--speed", "0"], "--speed: not a number from 0.1 to 1000"),
    ("corvantis_web", ["--replay", "race.pcap", "--port", "880"], "--port excludes --replay"),
    ("corvantis_web", ["--replay", "race.pcap", "--preferences", "p.ini"], "--preferences excludes --replay"),
    ("corvantis_web", ["--nats", "nats://127.0.0.1:4222"], "--nats needs --rig NAME"),
    ("corvantis_web", ["--from-nats", "tls://127.0.0.1:4222"], "--from-nats needs --rig NAME"),
    ("corvantis_web", ["--rig", "red-1"], "--rig needs --nats or --from-nats"),
    ("corvantis_web", ["--nats-creds", "red-1.txt"], "--nats-creds needs --nats or --from-nats"),
    ("corvantis_web", ["--nats", "nats://127.0.0.1", "--rig", "car.7"],
     "--rig: a rig's name holds only letters, digits, '-' and '_': car.7"),
    ("corvantis_web", ["--nats", "nats://127.0.0.1", "--rig", ""], "--rig: a rig's name can't be empty"),
    ("corvantis_web", ["--from-nats", "nats://127.0.0.1", "--rig", "a", "--replay", "race.pcap"],
     "--replay excludes --from-nats"),
    ("corvantis_web", ["--from-nats", "nats://127.0.0.1", "--rig", "a", "--port", "880"],
     "--port excludes --from-nats"),
    ("corvantis_web", ["--from-nats", "nats://127.0.0.1", "--rig", "a", "--nats", "nats://127.0.0.1"],
     "--nats excludes --from-nats"),
    ("corvantis_web", ["--nats", "nats://127.0.0.1", "--rig", "a", "--replay", "race.pcap"],
     "--replay excludes --nats"),
    ("corvantis_web", ["--nats", "nats://127.0.0.1", "--rig", "a", "--port", "880", "--nats-hz", "0"],
     "--nats-hz: not a positive number of datagrams a second (at most 1000): 0"),
    ("corvantis_web", ["--nats", "nats://127.0.0.1", "--rig", "a", "--port", "880", "--nats-hz", "fast"],
     "--nats-hz: not a positive number"),
    ("corvantis_web", ["--from-nats", "nats://127.0.0.1", "--rig", "a", "--nats-hz", "10"],
     "--nats-hz requires --nats"),
    ("corvantis_web", ["--nats", "nats://127.0.0.1", "--rig", "a", "--port", "880", "--nats-creds", "none.txt"],
     "--nats-creds: can't read the NATS credentials file none.txt"),
    ("corvantis_web", ["--nats", "nats://rig:secret@127.0.0.1", "--rig", "a", "--port", "880"],
     "--nats: a NATS server URL with a user or password in it"),
    ("corvantis_web", ["--nats", "http://127.0.0.1", "--rig", "a", "--port", "880"],
     "--nats: the NATS server URL 'http://127.0.0.1' is neither nats:// nor tls://"),
]


def run(tool, args, cwd):
    return subprocess.run([harness.WINE, os.path.join(harness.BUILD, tool + ".exe")] + args, cwd=cwd,
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=60)


def readme_options(tool):
    """The options the README's table for `tool` lists."""
    readme = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    section = re.search(r"^#+ `%s\.exe`.*?(?=^#)" % tool, text, re.M | re.S)
    if not section:
        raise AssertionError("README has no section for %s.exe" % tool)
    return set(re.findall(r"^\| `(--[a-z0-9-]+)", section.group(0), re.M))


class OptionsTest(unittest.TestCase):
    def setUp(self):
        # A folder with no preferences.ini: a program that got past its options would fail
        # differently, and nothing it could write lands outside the scratch drive.
        self.folder = harness.scratch("options")

    def test_a_mistake_on_the_command_line_is_named_and_ends_with_code_2(self):
        for tool, args, message in MISTAKES:
            with self.subTest(tool=tool, args=args):
                result = run(tool, args, self.folder)
                err = result.stderr.decode("latin-1").replace("\r\n", "\n")
                self.assertEqual(result.returncode, 2, result)
                self.assertTrue(err.startswith(tool + ": "), err)
                self.assertIn(message, err)
                self.assertIn("Run with --help for more information.", err)
                self.assertEqual(result.stdout, b"")
        self.assertEqual(os.listdir(self.folder), [])

    def test_help_lists_every_option_and_the_readme_the_same_ones(self):
        for tool in TOOLS:
            with self.subTest(tool=tool):
                result = run(tool, ["--help"], self.folder)
                self.assertEqual((result.returncode, result.stderr), (0, b""), result)
                out = result.stdout.decode("latin-1")
                self.assertIn("Usage: %s [OPTIONS]" % tool, out)
                listed = set(re.findall(r"^  (?:-h,)?(--[a-z0-9-]+)", out, re.M)) - {"--help"}
                self.assertEqual(readme_options(tool), listed)

    def test_a_repeated_option_takes_its_last_value(self):
        result = run("corvantis_simhost", ["--cars", "5", "--seconds", "0", "--cars", "3"],
                     self.folder)
        self.assertIn(b": 3 cars,", result.stdout, result)


if __name__ == "__main__":
    harness.main()
