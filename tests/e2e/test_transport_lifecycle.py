"""How a plug-in object's sender ends, as the simulator frees objects: shut-down, destroy and
delete in the orders a host may use them, many objects in one process, and the library unloaded
after the last. After each: no thread of ours left in the process, nothing sent any more, and
the host still answering."""
import os
import time
import unittest

import harness

GRACE = 0.3  # seconds: a dozen passes


class Lifecycle(unittest.TestCase):
    def setUp(self):
        harness.reset_drive_root("ri1_plugins_out")
        self.receivers = harness.Receivers(limit=120)
        self.folder = harness.scratch("lifecycle")
        harness.write_preferences(self.folder, port=self.receivers.port)
        self.host = harness.Host(cwd=self.folder)
        self.host.load()
        self.threads = self.thread_count()

    def tearDown(self):
        self.assertEqual(self.host.close(), 0)
        self.receivers.stop()
        # Every case sends to a working device: the log stays empty.
        self.assertFalse(os.path.exists(os.path.join(harness.drive_root(), "ri1_plugins_out")))

    def thread_count(self):
        return int(self.host.value("threads"))

    def assert_threads(self, expected):
        # A thread that has ended can take a moment to leave the process's list.
        for _ in range(100):
            if self.thread_count() == expected:
                return
            time.sleep(0.02)
        self.assertEqual(self.thread_count(), expected)

    def started(self):
        object_id = self.host.create()
        self.assertEqual(self.host.one("call %d 6" % object_id), "done")
        return object_id

    def assert_silent(self):
        """Nothing arrives any more, once what was already sent has landed."""
        time.sleep(0.1)
        self.receivers.clear()
        time.sleep(GRACE)
        self.assertEqual(self.receivers.datagrams(), [])

    def test_each_way_of_ending_an_object_stops_its_sender(self):
        cases = [
            ("shut-down, destroy, delete", ["call {} 7", "call {} 1", "delete {}"]),
            ("destroy, delete", ["call {} 1", "delete {}"]),
            ("delete alone", ["delete {}"]),
            ("shut-down twice, delete", ["call {} 7", "call {} 7", "delete {}"]),
        ]
        for name, steps in cases:
            with self.subTest(name):
                self.receivers.clear()
                object_id = self.started()
                self.assertTrue(self.receivers.wait_for(3))
                self.assertEqual(self.thread_count(), self.threads + 1)
                self.assertEqual(self.host.one(steps[0].format(object_id)), "done")
                self.assert_threads(self.threads)
                self.assert_silent()
                for step in steps[1:]:
                    self.assertEqual(self.host.one(step.format(object_id)), "done")
                self.assert_threads(self.threads)
                self.assertEqual(len(self.host.command("exports")), 3)

    def test_updates_after_shut_down_still_fill_the_record(self):
        object_id = self.started()
        self.host.one("call %d 7" % object_id)
        path = os.path.join(self.folder, "telemetry.bin")
        with open(path, "wb") as f:
            f.write(bytes(800))
        self.assertEqual(self.host.one("telemetry %d %s" % (object_id, harness.windows_path(path))),
                         "done")
        self.assertEqual(self.host.value("peek %d %d 4" % (object_id, harness.DISPATCH_SIZE)), "00009943")
        self.host.one("delete %d" % object_id)

    def test_fifty_objects_in_one_process_then_the_library_unloads(self):
        objects = [self.started() for _ in range(50)]
        self.assertEqual(self.thread_count(), self.threads + 50)
        self.assertTrue(self.receivers.wait_for(500))
        for i, object_id in enumerate(objects):
            if i % 2:
                self.host.one("call %d 7" % object_id)
            self.assertEqual(self.host.one("delete %d" % object_id), "done")
        self.assert_threads(self.threads)
        self.assert_silent()
        self.assertEqual(self.host.one("free"), "ok")
        time.sleep(GRACE)
        self.assertEqual(self.thread_count(), self.threads)


if __name__ == "__main__":
    harness.main()
