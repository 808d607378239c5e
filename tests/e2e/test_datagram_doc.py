"""docs/datagram.md against the record declaration: every row of the guide's field table
(offset, bytes, type, name) must be what `corvantis_listen --layout` reports, and that listing
is built from TelemetryRecord itself with offsetof, sizeof and the declared element types. The
units the guide gives are those of the generated field table that the page and the dissector
read."""
import json
import os
import re
import subprocess
import unittest

import harness

DOC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "datagram.md")
ROW = re.compile(r"^\| (\d+) \| (\d+) \| ([^|]+?) \| ([^|]+?) \| ([^|]+?) \| ([^|]+?) \| ([^|]+?) \|$")
WRITERS = {"telemetry", "telemetry, 0.0", "scoring", "scoring, player", "nothing"}


def doc_rows():
    with open(DOC, encoding="utf-8") as f:
        return [ROW.match(line.rstrip("\n")).groups() for line in f if ROW.match(line.rstrip("\n"))]


class DatagramGuide(unittest.TestCase):
    def test_field_table_matches_the_record_declaration(self):
        run = subprocess.run([harness.WINE, os.path.join(harness.BUILD, "corvantis_listen.exe"), "--layout"],
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
        self.assertEqual(run.returncode, 0, run)
        declared = [tuple(line.split()) for line in run.stdout.decode().splitlines()]
        documented = [(offset, size, kind, name) for offset, size, kind, name, *_ in doc_rows()]
        self.assertEqual(len(declared), len(documented))
        for want, have in zip(declared, documented):
            self.assertEqual(have, want)

    def test_units_are_those_of_the_generated_field_table(self):
        with open(os.path.join(harness.BUILD, "generated", "record_layout.json"), encoding="utf-8") as f:
            generated = {field["name"]: field["unit"] or "—" for field in json.load(f)["fields"]}
        documented = {name: unit for _, _, _, name, unit, _, _ in doc_rows()}
        self.assertEqual(documented, generated)

    def test_table_covers_the_record_once_and_names_a_writer_for_every_field(self):
        at = 0
        for offset, size, _, name, _, writer, _ in doc_rows():
            self.assertEqual(int(offset), at, name)
            self.assertIn(writer, WRITERS, name)
            at += int(size)
        self.assertEqual(at, 1172)


if __name__ == "__main__":
    harness.main()
