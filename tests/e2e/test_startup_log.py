"""Start-up's first steps as the simulator drives them, through slot 6 from the MSVC-ABI host:
without a preferences file the log gets exactly one line per start-up; with one, nothing."""
import os
import shutil
import unittest

import harness

LOG = ("ri1_plugins_out", "log_error.txt")
PLACES = ("Plugins", "preferences.ini", "Program Files (x86)", "Program Files")


def log_path():
    return os.path.join(harness.drive_root(), *LOG)


def remove_places():
    # The host works in the drive's root, so the relative places and the drive-root places
    # are all in the scratch drive.
    for name in PLACES:
        path = os.path.join(harness.drive_root(), name)
        if os.path.isdir(path):
            shutil.rmtree(path)
        elif os.path.exists(path):
            os.remove(path)


class StartupLog(unittest.TestCase):
    def setUp(self):
        harness.reset_drive_root(LOG[0])
        remove_places()
        self.host = harness.Host(cwd=harness.drive_root())
        self.host.load()

    def tearDown(self):
        self.assertEqual(self.host.close(), 0)
        harness.reset_drive_root(LOG[0])
        remove_places()

    def start_and_delete(self):
        object_id = self.host.create()
        self.assertEqual(self.host.one("call %d 6" % object_id), "done")
        self.assertEqual(self.host.one("delete %d" % object_id), "done")

    def test_each_start_up_without_preferences_logs_not_found(self):
        self.start_and_delete()
        with open(log_path(), "rb") as f:
            self.assertEqual(f.read(), b"preferences.ini not found\r\n")
        self.start_and_delete()
        with open(log_path(), "rb") as f:
            self.assertEqual(f.read(), b"preferences.ini not found\r\n" * 2)

    def test_start_up_with_preferences_logs_nothing(self):
        with harness.Receivers(limit=30) as receivers:
            harness.write_preferences(harness.drive_root(), ips=("127.0.0.1",),
                                      port=receivers.port)
            self.start_and_delete()
        self.assertFalse(os.path.exists(os.path.join(harness.drive_root(), LOG[0])))


if __name__ == "__main__":
    harness.main()
