"""corvantis_simhost shows what the plug-in logged during its run: a run that failed (no
preferences.ini, a bad address, failing sends) ends with the plug-in's own lines on stderr and
exit code 1, never as a normal run. Lines from earlier runs are not shown again. A library that
does not load is named with the reason in words."""
import os
import re
import subprocess
import unittest

import harness
from test_listen import exe

LOG = os.path.join("ri1_plugins_out", "log_error.txt")
EARLIER = "a line from an earlier run\r\n"

# (case, preferences.ini or None, seconds, how each line the plug-in logs starts, whether there
# are more than the 20 shown).
CASES = [
    ("no preferences file", None, "0.2", "preferences.ini not found", False),
    ("an address that is none", "Android_IP1=255.255.255.255;\r\nAndroid_Port=9;\r\n", "0.2",
     "inet_addr error", False),
    ("every send failing", "Android_IP1=127.0.0.1;\r\nAndroid_Port=none;\r\n", "1",
     "sendto, socket error = ", True),
]


class SimhostLogTest(unittest.TestCase):
    def run_simhost(self, preferences, seconds):
        folder = harness.scratch("plugin")
        if preferences is not None:
            with open(os.path.join(folder, "preferences.ini"), "w", newline="") as f:
                f.write(preferences)
        return subprocess.run(
            [harness.WINE, exe("corvantis_simhost.exe"), "--dll", harness.windows_path(harness.dll_path()),
             "--workdir", "plugin", "--seconds", seconds],
            stdin=subprocess.DEVNULL, capture_output=True, timeout=120)

    def test_what_the_plugin_logged_during_the_run_is_shown_and_the_run_fails(self):
        for case, preferences, seconds, start, cut in CASES:
            with self.subTest(case=case):
                harness.reset_drive_root("ri1_plugins_out")
                os.makedirs(os.path.join(harness.drive_root(), "ri1_plugins_out"))
                with open(os.path.join(harness.drive_root(), LOG), "w", newline="") as f:
                    f.write(EARLIER)
                result = self.run_simhost(preferences, seconds)
                err = result.stderr.decode("latin-1").replace("\r\n", "\n")
                with open(os.path.join(harness.drive_root(), LOG), newline="") as f:
                    appended = f.read()[len(EARLIER):].splitlines()
                self.assertEqual(result.returncode, 1, result)
                self.assertIn(b"plug-in shut down, destroyed, freed and unloaded", result.stdout)
                heading = re.search(r"the plug-in logged (\d+) lines? during this run, in "
                                    r"([A-Z]):\\ri1_plugins_out\\log_error.txt:\n", err)
                self.assertTrue(heading, err)
                self.assertEqual(int(heading.group(1)), len(appended))
                self.assertEqual(heading.group(2), os.environ["CORVANTIS_DRIVE"].upper())
                shown = [l[2:] for l in err[heading.end():].splitlines() if l.startswith("  ")]
                self.assertNotIn(EARLIER.strip(), err)
                self.assertTrue(appended and all(a.startswith(start) for a in appended), appended)
                if cut:
                    self.assertGreater(len(appended), 20)
                    self.assertEqual(shown[:20], appended[:20])
                    self.assertEqual(shown[20:], ["... and %d more" % (len(appended) - 20)])
                else:
                    self.assertEqual(shown, appended)

    def test_a_library_that_does_not_load_is_named_with_the_reason_in_words(self):
        folder = harness.scratch("libraries")
        with open(os.path.join(folder, "notes.dll"), "w") as f:
            f.write("not a program\n")
        # (--dll as given, the reason shown)
        for dll, reason in (("Plugins\\CorvantisPlugin.dll", "not found (error 126)"),
                            ("notes.dll", "not a 32-bit Windows DLL (error 193)")):
            with self.subTest(dll=dll):
                result = subprocess.run([harness.WINE, exe("corvantis_simhost.exe"), "--dll", dll],
                                        cwd=folder, stdin=subprocess.DEVNULL,
                                        capture_output=True, timeout=60)
                err = result.stderr.decode("latin-1").strip()
                self.assertEqual(result.returncode, 1, result)
                self.assertRegex(err, r"^corvantis_simhost: cannot load [A-Z]:\\libraries\\%s: %s$"
                                 % (re.escape(dll), re.escape(reason)))

    def test_a_run_that_logs_nothing_says_nothing_more(self):
        harness.reset_drive_root("ri1_plugins_out")
        with harness.Receivers() as receivers:
            result = self.run_simhost("Android_IP1=127.0.0.1;\r\nAndroid_Port=%d;\r\n"
                                      % receivers.port, "0.5")
        self.assertEqual((result.returncode, result.stderr), (0, b""), result)


if __name__ == "__main__":
    harness.main()
