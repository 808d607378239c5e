"""The race so far for an engineer who opens the page late, and who may read what, against the
real nats-server on loopback run with the install guide's own configuration (team_broker.py:
TLS, a user per rig and per engineer, their permissions, JetStream), with corvantis_web under
Wine on both sides and the pages in Debian's Chromium.

The rig's bridge makes its stream; an engineer's page opened late gets the session from its
first datagram (not the stream's: an earlier session is in it too), then live, with no gap and
nothing twice, ten pages at once; a page opened at lap 5 of the simulated host's race shows
laps 1 to 4 with the rig's page's times, the best lap and the delta; the broker stopped for
30 s and started again misses only the outage, which the engineer's laps mark; a rig's user
cannot publish as another rig, nor an engineer read another team's rig; a user taken out of
the configuration and the broker reloaded is cut off, its bridge says so and stops trying, and
the engineer's page says the link was refused. No bridge prints a password. Timings are the
bench's (bench/nats_history_bench.py), never asserted here."""
import json
import re
import struct
import subprocess
import time
import unittest

import harness
import ws_client
from page_support import RecordLayout, Sender, chromium
from team_broker import Client, TeamBroker, arrival_of, guide_arguments
from test_laps_page import READ_LAPS, host_lap_times
from test_listen import exe
from web_bridge import WebBridge, wait_until

RIG, OTHER_RIG = "red-1", "blue-1"
ENGINEER, OTHER_ENGINEER = "anna", "ben"  # of team red, of team blue
STREAM = "CORVANTIS_" + RIG
SUBJECT = "corvantis.%s.datagram" % RIG
TRACK = 1000  # laps of about 29 s
OUTAGE = 30


def sequence_of(data):
    return int(struct.unpack_from("<f", data, 4)[0])


def session_of(data):
    return data[137]


def split_batch(data):
    """(arrival ms, behind, datagram) of each entry of a batch."""
    entries, at = [], 4
    while at < len(data):
        length, arrival, behind = struct.unpack_from("<IdI", data, at)
        entries.append((arrival, behind, data[at + 16:at + 16 + length]))
        at += 16 + length
    return entries


class LiveReader(ws_client.Reader):
    """/live read as a page reads it, on a thread of its own."""

    def __init__(self, port):
        super().__init__("127.0.0.1", port, timeout=60)

    def datagrams(self):
        """(the rig's arrival in ms, datagram) of each datagram: from the note just before it,
        or from its entry in a batch of the race so far (tools/web/history_batch.h)."""
        pairs = []
        for i, (opcode, data) in enumerate(list(self.messages)):
            if opcode != ws_client.BINARY:
                continue
            if data[:4] == b"CVB1":
                pairs += [(arrival, datagram) for arrival, _, datagram in split_batch(data)]
                continue
            opcode_before, note = self.messages[i - 1]
            assert opcode_before == ws_client.TEXT, self.messages[i - 1]
            pairs.append((json.loads(note)["arrival"], data))
        return pairs


class History(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.layout = RecordLayout(harness.BUILD)
        cls.broker = TeamBroker(harness.scratch("team-broker"))

    @classmethod
    def tearDownClass(cls):
        cls.broker.stop()

    def bridge(self, *args, **kwargs):
        bridge = WebBridge(harness.BUILD, *args, **kwargs)
        self.addCleanup(bridge.__exit__)
        return bridge

    # Both sides started as the guide says.
    def rig(self, user=RIG, rig=RIG, *args):
        return self.bridge(*guide_arguments("rig-line", self.broker, rig,
                                            self.broker.credentials(user)), *args)

    def engineer(self, user=ENGINEER, rig=RIG):
        return self.bridge(*guide_arguments("engineer-line", self.broker, rig,
                                            self.broker.credentials(user)), port=None)

    def client(self, user):
        client = Client(self.broker, user)
        self.addCleanup(client.close)
        return client

    def reader(self, bridge):
        reader = LiveReader(bridge.http_port)
        self.addCleanup(reader.close)
        return reader

    def assert_no_password(self, bridge):
        out = "\n".join(bridge.lines())
        for password in self.broker.passwords.values():
            self.assertNotIn(password, out)

    def test_a_late_page_gets_the_session_so_far_then_live_with_no_gap_and_nothing_twice(self):
        rig = self.rig(RIG, RIG)
        rig.wait_for_line(r"^nats: stream %s keeps this rig's datagrams for 6 h" % STREAM)
        sender = Sender(rig.udp_port)
        self.addCleanup(sender.close)

        def send(session, sequences):
            for n in sequences:
                sender.send(self.layout.record({"sessionNumber": session, "sessionTime": float(n)}))
                time.sleep(0.004)

        # Qualifying, then the race: the race's first 300 datagrams before any page opens.
        send(5, range(200))
        send(10, range(300))
        reader = self.client(ENGINEER)
        wait_until(lambda: reader.stream_info(STREAM)["state"]["messages"] >= 500, timeout=30)
        engineer = self.engineer()
        engineer.wait_for_line(r"^nats: connected to ")
        pages = [self.reader(engineer) for _ in range(10)]
        # The rest of the race comes while they catch up, and after.
        send(10, range(300, 600))
        wait_until(lambda: all(len(p.datagrams()) >= 600 for p in pages), timeout=60)
        time.sleep(0.5)
        stored = [reader.stored(STREAM, seq) for seq in range(1, 601)]
        race = [(arrival_of(headers) * 1000, data) for _, headers, data in stored[200:]]
        self.assertEqual([session_of(d) for _, d in race], [10] * 400)
        for page in pages:
            # The race so far in batches, each entry knowing how many are behind it; then the
            # live ones, each after its note.
            batches = [split_batch(d) for o, d in page.messages if d[:4] == b"CVB1"]
            behind = [entry[1] for entries in batches for entry in entries]
            self.assertTrue(batches)
            self.assertGreater(behind[0], 0)
            got = page.datagrams()
            self.assertEqual([sequence_of(d) for _, d in got], list(range(600)))
            self.assertEqual([d for _, d in got[:400]], [d for _, d in race])
            for (note, _), (arrival, _) in zip(got, race):
                self.assertAlmostEqual(note, arrival, delta=0.002)
        # Each page: its session found by the datagrams, not at the stream's first.
        at = -1
        for _ in pages:
            at = engineer.wait_for_line(r"^nats: page \d+ gets rig %s's session from stream "
                                        r"sequence 201 \(\d+ stored so far\)$" % RIG, after=at + 1)
        self.assert_no_password(rig)
        self.assert_no_password(engineer)

    def test_a_rig_publishes_only_as_itself_and_an_engineer_reads_only_the_teams_rigs(self):
        rig = self.client(RIG)
        rig.publish("corvantis.%s.datagram" % OTHER_RIG, b"x" * 1172)
        rig.subscribe("corvantis.%s.>" % RIG)
        rig.flush()
        self.assertEqual(rig.errors, [
            'Permissions Violation for Publish to "corvantis.%s.datagram"' % OTHER_RIG,
            'Permissions Violation for Subscription to "corvantis.%s.>"' % RIG])
        engineer = self.client(ENGINEER)
        engineer.subscribe("corvantis.%s.>" % OTHER_RIG)
        engineer.publish("corvantis.%s.datagram" % RIG, b"x")
        self.assertIsNone(engineer.request("$JS.API.STREAM.MSG.GET.CORVANTIS_" + OTHER_RIG,
                                           {"last_by_subj": "corvantis.%s.datagram" % OTHER_RIG},
                                           timeout=1))
        engineer.flush()
        self.assertEqual(engineer.errors, [
            'Permissions Violation for Subscription to "corvantis.%s.>"' % OTHER_RIG,
            'Permissions Violation for Publish to "corvantis.%s.datagram"' % RIG,
            'Permissions Violation for Publish to "$JS.API.STREAM.MSG.GET.CORVANTIS_%s"' % OTHER_RIG])
        # The bridges: red-1's user named as rig blue-1 gets nothing in; team blue's engineer
        # on rig red-1 gets nothing out; each says why.
        impostor = self.rig(RIG, OTHER_RIG)
        impostor.wait_for_line(r"^nats: no answer to making stream CORVANTIS_%s \(this user may "
                               r"not" % OTHER_RIG, timeout=60)
        outsider = self.engineer(OTHER_ENGINEER, RIG)
        page = self.reader(outsider)
        outsider.wait_for_line(r"^nats: page 1 gets rig %s's datagrams from now on, not the "
                               r"session so far: no answer from the broker" % RIG, timeout=60)
        outsider.wait_for_line(r'Permissions Violation for Subscription to "%s"' % SUBJECT,
                               timeout=30)
        sender = Sender(impostor.udp_port)
        self.addCleanup(sender.close)
        for n in range(40):
            sender.send(self.layout.record({"sessionTime": float(n)}))
            time.sleep(0.01)
        impostor.wait_for_line(r'Permissions Violation for Publish to "corvantis.%s.datagram"'
                               % OTHER_RIG, timeout=30)
        time.sleep(1)
        self.assertEqual([m for m in page.messages if m[0] == ws_client.BINARY], [])
        blue = self.client(OTHER_ENGINEER).stream_info("CORVANTIS_" + OTHER_RIG)
        self.assertTrue(blue is None or "error" in blue or blue["state"]["messages"] == 0, blue)
        for bridge in (impostor, outsider):
            self.assert_no_password(bridge)

    def test_a_user_taken_out_and_the_broker_reloaded_is_cut_off_and_the_page_says_so(self):
        rig = self.rig(RIG, RIG)
        engineer = self.engineer()
        for bridge in (rig, engineer):
            bridge.wait_for_line(r"^nats: connected to ")
        browser = chromium()
        self.addCleanup(browser.quit)
        browser.get(engineer.url)
        line = lambda: browser.execute_script(
            "const l = document.getElementById('source-line');"
            "return [l.dataset.link || '', l.textContent];")
        wait_until(lambda: line()[0] == "connected", timeout=30)
        self.addCleanup(self.broker.restore_user, ENGINEER)
        self.addCleanup(self.broker.restore_user, RIG)
        self.broker.remove_user(ENGINEER)
        self.broker.remove_user(RIG)
        url = re.escape(self.broker.url)
        for bridge in (rig, engineer):
            at = bridge.wait_for_line(r"^nats: %s refused: not authorised \(Authorization Violation\)$"
                                      % url, timeout=30)
            bridge.wait_for_line(r"^nats: not trying again: the server refuses these credentials",
                                 after=at, timeout=30)
        wait_until(lambda: line()[0] == "refused", timeout=30)
        self.assertIn("the broker refused the link: not authorised", line()[1])
        # It stays cut off: no more tries, no more lines.
        lines = len(engineer.lines())
        time.sleep(12)
        engineer.wait_for_line(r"^nats: not trying again", timeout=1)
        self.assertEqual(len(engineer.lines()), lines, "\n".join(engineer.lines()))
        for bridge in (rig, engineer):
            self.assert_no_password(bridge)


class LateRace(unittest.TestCase):
    """The simulated host's race at the rig, a page there from the start; the engineer's page
    opened during lap 5; then the broker stopped for OUTAGE seconds and started again."""

    @classmethod
    def setUpClass(cls):
        harness.reset_drive_root("ri1_plugins_out")
        cls.broker = TeamBroker(harness.scratch("race-broker"))
        cls.rig = WebBridge(harness.BUILD, "--nats", cls.broker.url, "--rig", RIG, "--nats-ca",
                            cls.broker.ca, "--nats-creds", cls.broker.credentials(RIG))
        cls.rig.wait_for_line(r"^nats: stream %s keeps" % STREAM)
        plugin_dir = harness.scratch("plugin")
        harness.write_preferences(plugin_dir, ips=("127.0.0.1",), port=cls.rig.udp_port)
        cls.rig_page = chromium(1280, 2400)
        cls.rig_page.get(cls.rig.url)
        cls.host = subprocess.Popen(
            [harness.WINE, exe("corvantis_simhost.exe"), "--dll", harness.windows_path(harness.dll_path()),
             "--workdir", "plugin", "--cars", "8", "--seconds", "600", "--seed", "5",
             "--track-length", str(TRACK), "--verbose"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        cls.engineer = None
        cls.engineer_page = None

    @classmethod
    def tearDownClass(cls):
        if cls.host.poll() is None:
            cls.host.kill()
        cls.host.communicate(timeout=30)
        for page in (cls.rig_page, cls.engineer_page):
            if page:
                page.quit()
        for bridge in (cls.engineer, cls.rig):
            if bridge:
                bridge.stop()
        cls.broker.stop()

    @staticmethod
    def laps(browser):
        return {row["key"]: row for row in browser.execute_script(READ_LAPS) if row["key"].startswith("L")}

    @staticmethod
    def delta(browser):
        return browser.execute_script(
            "return document.querySelector('[data-field=delta]').dataset.value")

    def settled(self, keys, timeout=15):
        """Waits until both pages show the same time for each of the laps `keys`."""
        def same():
            rig, engineer = self.laps(self.rig_page), self.laps(self.engineer_page)
            return all(key in rig and key in engineer and rig[key]["time"] == engineer[key]["time"]
                       for key in keys)
        wait_until(same, timeout=timeout)

    def test_the_page_opened_at_lap_5_has_laps_1_to_4_and_then_marks_the_outage(self):
        wait_until(lambda: len(self.laps(self.rig_page)) >= 4, timeout=300)
        rig_laps = self.laps(self.rig_page)
        self.assertEqual(sorted(rig_laps), ["L1", "L2", "L3", "L4"])
        cls = type(self)
        cls.engineer = WebBridge(harness.BUILD, "--from-nats", self.broker.url, "--rig", RIG,
                                 "--nats-ca", self.broker.ca, "--nats-creds",
                                 self.broker.credentials(ENGINEER), port=None)
        cls.engineer_page = chromium(1280, 2400)
        self.engineer_page.get(self.engineer.url)
        wait_until(lambda: len(self.laps(self.engineer_page)) >= 4 and self.delta(self.engineer_page),
                   timeout=60)
        # A lap shows its measured time until the simulator's own comes, within 3 s of the line:
        # the two pages are held to each other once both have it.
        self.settled(["L1", "L2", "L3", "L4"])
        rig_laps, engineer_laps = self.laps(self.rig_page), self.laps(self.engineer_page)
        rig_laps = {key: rig_laps[key] for key in ("L1", "L2", "L3", "L4")}
        self.assertEqual(sorted(engineer_laps)[:4], sorted(rig_laps))
        for key, row in rig_laps.items():
            # The simulator's times, and what the page makes of them on the rig's clock.
            for field in ("time", "s1", "s2", "s3", "marks", "best"):
                self.assertEqual(engineer_laps[key][field], row[field], (key, field))
            # The fuel at the line is read between two datagrams by their arrival: at the rig on
            # the page's own clock, here on the rig bridge's, some milliseconds apart; the page
            # shows hundredths of a litre.
            self.assertAlmostEqual(float(engineer_laps[key]["fuel"]), float(row["fuel"]), delta=0.001)
        self.assertTrue(any(row["best"] for row in engineer_laps.values()))
        self.assertNotEqual(self.delta(self.engineer_page), "")

        # The broker goes away for OUTAGE seconds in lap 5, and comes back.
        self.broker.stop()
        stopped = time.time()
        time.sleep(OUTAGE)
        self.broker.start()
        started = time.time()
        wait_until(lambda: len(self.laps(self.rig_page)) >= 6, timeout=180)
        wait_until(lambda: len(self.laps(self.engineer_page)) >= 6, timeout=60)
        rig_laps, engineer_laps = self.laps(self.rig_page), self.laps(self.engineer_page)
        # The laps of the outage (as long as a lap, so one or two): marked as lost at the
        # engineer's, not at the rig.
        outage_laps = sorted(int(key[1:]) for key in engineer_laps
                             if "lost" in engineer_laps[key]["marks"])
        self.assertIn(len(outage_laps), (1, 2), engineer_laps)
        self.assertEqual(outage_laps, list(range(outage_laps[0], outage_laps[0] + len(outage_laps))))
        self.assertGreaterEqual(outage_laps[0], 5)
        for lap in outage_laps:
            self.assertNotIn("lost", rig_laps["L%d" % lap]["marks"])
        outage_laps = ["L%d" % lap for lap in outage_laps]
        self.settled([key for key in engineer_laps if key not in outage_laps])
        rig_laps, engineer_laps = self.laps(self.rig_page), self.laps(self.engineer_page)
        for key in engineer_laps:
            if key not in outage_laps:
                self.assertEqual(engineer_laps[key]["time"], rig_laps[key]["time"], key)
        # The stream misses the outage and nothing else: each datagram within a second of the
        # one before, but one gap: the outage, and the rig's retry after it, less the last
        # second the rig kept for the broker.
        client = Client(self.broker, ENGINEER)
        info = client.stream_info(STREAM)["state"]
        arrivals = [arrival_of(client.stored(STREAM, seq)[1])
                    for seq in range(info["first_seq"], info["last_seq"] + 1)]
        client.close()
        gaps = sorted(b - a for a, b in zip(arrivals, arrivals[1:]))
        self.assertLess(gaps[-2], 1.0)
        self.assertGreater(gaps[-1], OUTAGE - 2)
        self.assertLess(gaps[-1], started - stopped + 3)


if __name__ == "__main__":
    harness.main()
