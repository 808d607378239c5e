"""Which lane the test command picks, from what the 32-bit loader does when asked its version:
it answers (the 32-bit suite), the kernel refuses it (exit 126, Exec format error: the 64-bit
lane), it is not installed, or it fails otherwise. Each case is a stand-in loader in a scratch
folder; the refusal is real, the kernel's own answer to an ELF file for a machine it does not
run (32-bit ARM), as it answers for i386 where the 32-bit code segment is left out.

Usage: test_lane_detection.py SCRATCH"""
import os
import shutil
import subprocess
import sys
import unittest

LANE_SH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts",
                       "lane.sh")
SCRATCH = None

# An ELF header for 32-bit ARM (e_machine 0x28), executable, then zeros.
ARM_ELF = (b"\x7fELF\x01\x01\x01" + bytes(9) + b"\x02\x00\x28\x00\x01\x00\x00\x00" + bytes(100))


def choose(loader, force_x64=0):
    """(probe_result, lane, the setup line's reason) for a stand-in loader."""
    script = ('. "$1"; LOADER_32_BIT=$2; choose_lane "$3"; '
              'printf "%s\\n%s\\n%s\\n" "$probe_result" "$lane" "$lane_reason"')
    run = subprocess.run(["bash", "-c", script, "bash", LANE_SH, loader, str(force_x64)],
                         capture_output=True, text=True, timeout=30, check=True)
    return tuple(run.stdout.rstrip("\n").split("\n"))


def stand_in(name, data, mode=0o755):
    path = os.path.join(SCRATCH, name)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)
    return path


class LaneDetection(unittest.TestCase):
    def test_each_loader_answer_picks_its_lane_and_says_why(self):
        cases = [
            # (case, loader, result, lane, words the setup line holds)
            ("loader works", stand_in("works", b"#!/bin/sh\necho 'ld.so (GNU libc) 2.36'\n"),
             "runs", "i686", ["32-bit suite in build/", "runs 32-bit programs", "answers"]),
            ("refused by the kernel", stand_in("refused", ARM_ELF),
             "refused", "x64", ["64-bit test lane in build-x64/", "runs no 32-bit programs",
                                "Exec format error, exit 126"]),
            ("not installed", os.path.join(SCRATCH, "absent", "ld-linux.so.2"),
             "missing", "x64", ["64-bit test lane", "no 32-bit loader is installed",
                                "is not installed"]),
            ("fails otherwise", stand_in("fails", b"#!/bin/sh\necho 'no libc' >&2\nexit 3\n"),
             "fails", "x64", ["64-bit test lane", "do not run here", "exit 3: no libc"]),
            ("not executable", stand_in("locked", ARM_ELF, 0o644),
             "fails", "x64", ["64-bit test lane", "exit 126"]),
        ]
        for case, loader, result, lane, words in cases:
            with self.subTest(case=case):
                got_result, got_lane, reason = choose(loader)
                self.assertEqual((got_result, got_lane), (result, lane), reason)
                for word in words:
                    self.assertIn(word, reason)

    def test_x64_is_forced_even_where_32_bit_programs_run(self):
        works = stand_in("works", b"#!/bin/sh\necho ld.so\n")
        result, lane, reason = choose(works, force_x64=1)
        self.assertEqual((result, lane), ("runs", "x64"))
        self.assertIn("as --x64 asks", reason)


if __name__ == "__main__":
    SCRATCH = os.path.abspath(sys.argv.pop(1))
    shutil.rmtree(SCRATCH, ignore_errors=True)
    os.makedirs(SCRATCH)
    unittest.main(verbosity=2)
