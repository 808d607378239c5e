"""No torn datagram: while two host threads call slots 24 and 26 as fast as they can (the host's
`hammer` command: call k writes the byte k into every field of its host record), every datagram
received must be exactly the record that one telemetry call and one scoring call make, with
the converted scoring fields computed from the byte pattern."""
import time
import unittest

import harness
import record_model as model

CARS = 70  # more than the record's 64 places: the longest scoring update there is
SECONDS = 3


def expected(datagram):
    """The record one telemetry call k and one scoring call m give, read off the datagram."""
    record = bytes(model.RECORD_SIZE)
    if datagram[0:4] == model.SOURCE_TAG:
        k = datagram[8]  # lap number: a telemetry field
        record = model.after_telemetry(record, model.hammer_telemetry(k))
    if datagram[136] != 0:  # the vehicle count, once any scoring call has run
        m = datagram[52]  # yellow flag: a scoring field
        if m == 0:
            # Call 256 finds no player entry; the player fields are still those of call 255.
            record = model.after_scoring(record, *model.hammer_scoring(255, CARS))
        record = model.after_scoring(record, *model.hammer_scoring(m, CARS))
    return record


class Hammer(unittest.TestCase):
    def test_every_datagram_holds_one_telemetry_and_one_scoring_update(self):
        folder = harness.scratch("hammer")
        with harness.Receivers(limit=120) as receivers, harness.Host(cwd=folder) as host:
            harness.write_preferences(folder, port=receivers.port)
            host.load()
            object_id = host.create()
            self.assertEqual(host.one("call %d 6" % object_id), "done")
            calls = host.one("hammer %d %d %d 1" % (object_id, 1000 * SECONDS, CARS), timeout=60)
            host.one("call %d 7" % object_id)
            time.sleep(0.3)
            datagrams = receivers.datagrams()
            host.one("delete %d" % object_id)

        _, telemetry_calls, scoring_calls = calls.split()
        pairs = set()
        for n, datagram in enumerate(datagrams):
            want = expected(datagram)
            differing = [i for i in range(model.RECORD_SIZE) if datagram[i] != want[i]]
            self.assertEqual(differing, [], "datagram %d of %d: offsets off the pattern"
                             % (n, len(datagrams)))
            pairs.add((datagram[8], datagram[52]))
        print("\n%d datagrams, %d distinct update pairs; %s telemetry and %s scoring calls"
              % (len(datagrams), len(pairs), telemetry_calls, scoring_calls))
        # The check means something only if the updates kept changing under the sender.
        self.assertGreater(len(datagrams), 20 * SECONDS)
        self.assertGreater(len(pairs), 10 * SECONDS)


if __name__ == "__main__":
    harness.main()
