"""The simulator's view of the plug-in: exports, the info object and the plug-in object's
constant slots, called from the MSVC-ABI host through its own declarations."""
import unittest

import harness


class BinaryInterface(unittest.TestCase):
    def setUp(self):
        self.host = harness.Host()
        self.host.load()

    def tearDown(self):
        self.assertEqual(self.host.close(), 0)

    def test_exports_answer_name_version_and_count(self):
        self.assertEqual(self.host.command("exports"),
                         ["name CorvantisPlugin - 2015.01.08", "version 1", "count 1"])

    def test_info_object_slots(self):
        self.assertEqual(self.host.command("infoslots"), [
            "name InternalsPlugin",
            "fullname CorvantisPlugin - 2015.01.08 - InternalsPlugin",
            "description CorvantisPlugin",
            "type 9",
            "subtype Internals",
            "version 3",
        ])
        self.assertEqual(len("CorvantisPlugin - 2015.01.08 - InternalsPlugin"), 46)

    def test_info_index_zero_is_one_object_and_other_indexes_are_null(self):
        first = self.host.value("info 0")
        self.assertNotEqual(first, harness.NULL_ADDRESS)
        self.assertEqual(self.host.value("info 0"), first)
        for index in ("1", "2", "0xFFFFFFFF"):
            self.assertEqual(self.host.value("info " + index), harness.NULL_ADDRESS, index)

    def test_create_gives_distinct_zero_filled_objects_whose_info_slot_is_the_info_object(self):
        info = self.host.value("info 0")
        objects = [self.host.one("create").split() for _ in range(2)]
        self.assertNotEqual(objects[0][2], objects[1][2])
        for _, object_id, _ in objects:
            # The record, its tail and the fields after it: all zero before start-up.
            self.assertEqual(self.host.one("zero %s 1600" % object_id), "zero 1")
            self.assertEqual(self.host.value("call %s 2" % object_id), info)
            self.assertEqual(self.host.one("delete %s" % object_id), "done")

    def test_constant_slots_answer_whatever_their_arguments(self):
        object_id = self.host.create()
        cases = [
            ("3", "0"), ("4 0", harness.NULL_ADDRESS), ("4 0xFFFFFFFF", harness.NULL_ADDRESS),
            ("5 7", harness.NULL_ADDRESS), ("10", "1"), ("12", "0"), ("14", "0"),
            ("18 0 0", "0"), ("18 1 0xFFFFFFFF", "0"), ("19 1", "0"), ("19 0xFFFFFFFF", "0"),
            ("20", "1"), ("27 0", "0"), ("27 0x80000000", "0"),
        ]
        for call, expected in cases:
            with self.subTest(slot=call):
                self.assertEqual(self.host.value("call %d %s" % (object_id, call)), expected)
        # Slots without an answer, a float among their arguments, then the constants again:
        # nothing they do may disturb the object or the stack.
        for call in ("8", "9", "11 5", "13 5", "15 1.5", "15 -250.25", "16", "17", "21 3",
                     "22", "23", "25 9"):
            self.assertEqual(self.host.one("call %d %s" % (object_id, call)), "done", call)
        self.assertEqual(self.host.value("call %d 20" % object_id), "1")
        self.assertEqual(self.host.one("zero %d 1172" % object_id), "zero 1")
        self.host.one("delete %d" % object_id)

    def test_library_unloads_cleanly_after_the_last_object_is_freed(self):
        for _ in range(3):
            self.host.one("delete %d" % self.host.create())
        self.assertEqual(self.host.one("free"), "ok")


if __name__ == "__main__":
    harness.main()
