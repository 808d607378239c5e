"""corvantis_web with a NATS broker, under Wine, against the real nats-server on loopback (TLS
from a certificate authority of the test's own, users with passwords: nats_broker.py): the rig's
bridge (--nats) publishes every datagram /live gets, byte for byte, with its arrival time in a
header; a plain subscriber and the engineer's bridge (--from-nats) get them, the engineer's
/live with the rig's times in notes just before each datagram; --nats-hz thins the stream; a
broker that is not there costs the local page nothing, its queue keeps the newest second and
counts what gave way; a wrong password is said plainly and the local page goes on. Each
datagram carries its sequence number in sessionTime. No timing is asserted: the delay through
the broker is measured by bench/nats_bench.py."""
import json
import struct
import time
import unittest

import harness
import ws_client
from nats_broker import Broker, Relay, Subscriber
from page_support import RecordLayout, Sender, http_answer, status_of
from web_bridge import WebBridge, wait_until

RIG = "rig-1"
SUBJECT = "corvantis.%s.datagram" % RIG


def sequence_of(data):
    return int(struct.unpack_from("<f", data, 4)[0])


def live_reader(port):
    """/live read as a page reads it: every message, as (opcode, bytes), from the first."""
    return ws_client.Reader("127.0.0.1", port)


class NatsBridgeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.layout = RecordLayout(harness.BUILD)
        cls.broker = Broker(harness.scratch("broker"))

    @classmethod
    def tearDownClass(cls):
        cls.broker.stop()

    def bridge(self, *args, **kwargs):
        bridge = WebBridge(harness.BUILD, *args, **kwargs)
        self.addCleanup(bridge.__exit__)
        return bridge

    def rig(self, *args, user="rig", password=None, url=None):
        return self.bridge("--nats", url or self.broker.url, "--rig", RIG, "--nats-ca", self.broker.ca,
                           "--nats-creds", self.broker.credentials(user, password), *args)

    def engineer(self, password=None):
        return self.bridge("--from-nats", self.broker.url, "--rig", RIG, "--nats-ca", self.broker.ca,
                           "--nats-creds", self.broker.credentials("engineer", password), port=None)

    def subscriber(self):
        subscriber = Subscriber(self.broker, SUBJECT)
        self.addCleanup(subscriber.close)
        return subscriber

    def send(self, bridge, sequences, pace=0.025):
        """Datagrams to the rig's UDP port, each with its sequence number; the send times."""
        sender = Sender(bridge.udp_port)
        self.addCleanup(sender.close)
        times = []
        for n in sequences:
            times.append(time.time())
            sender.send(self.layout.record({"sessionTime": float(n)}))
            time.sleep(pace)
        return times

    def test_every_datagram_reaches_the_broker_and_the_engineers_live_byte_for_byte_with_its_time(self):
        rig = self.rig("--stats", "1")
        engineer = self.engineer()
        rig.wait_for_line(r"^nats: connected to %s " % self.broker.url)
        engineer.wait_for_line(r"^nats: connected to %s " % self.broker.url)
        self.assertIn("receiving rig %s's datagrams from %s (%s)" % (RIG, self.broker.url, SUBJECT),
                      engineer.banner)
        self.assertIn("publishing every datagram to %s as %s" % (self.broker.url, SUBJECT),
                      "\n".join(rig.lines()))
        live = live_reader(engineer.http_port)
        self.addCleanup(live.close)
        subscriber = self.subscriber()
        time.sleep(0.5)  # the engineer's bridge and the subscriber have subscribed
        sent = self.send(rig, range(200))
        # A malformed datagram is neither served nor published.
        Sender(rig.udp_port).send(b"\0" * 100)
        if not wait_until(lambda: len(subscriber.messages) >= 200, timeout=30):
            self.fail("%d messages; the rig said:\n%s" % (len(subscriber.messages), rig.stop()[1][-3000:]))
        expected = [self.layout.record({"sessionTime": float(n)}) for n in range(200)]
        self.assertEqual([m[2] for m in subscriber.messages], expected)
        self.assertEqual({m[0] for m in subscriber.messages}, {SUBJECT})
        arrivals = [float(m[1]["Corvantis-Arrival"]) for m in subscriber.messages]
        self.assertEqual([list(m[1]) for m in subscriber.messages], [["Corvantis-Arrival"]] * 200)
        for when, arrival in zip(sent, arrivals):
            # The rig's own clock: after the send, and well before the next datagram but one.
            self.assertGreater(arrival, when - 0.002)
            self.assertLess(arrival, when + 0.5)
        self.assertEqual(arrivals, sorted(arrivals))
        # The engineer's /live: the link first, then each datagram after the note that dates it
        # with the rig's time.
        self.assertTrue(wait_until(lambda: len(live.messages) >= 401, timeout=30))
        link, messages = live.messages[0], live.messages[1:]
        self.assertEqual(link[0], ws_client.TEXT)
        self.assertEqual(json.loads(link[1])["link"], "connected")
        notes = [json.loads(data) for opcode, data in messages[0::2]]
        self.assertEqual([opcode for opcode, _ in messages], [ws_client.TEXT, ws_client.BINARY] * 200)
        self.assertEqual([data for _, data in messages[1::2]], expected)
        for note, arrival in zip(notes, arrivals):
            self.assertEqual(list(note), ["arrival"])
            self.assertAlmostEqual(note["arrival"], arrival * 1000, delta=0.002)
        counts = rig.wait_for_counts(lambda c: c.get("datagrams") == 201)
        self.assertEqual((counts["datagrams"], counts["wrong_length"], counts["nats_published"],
                          counts["nats_dropped"], counts["nats_reconnects"]), (201, 1, 200, 0, 0))
        code, out, err, counts = engineer.stop()
        self.assertEqual(code, 0, err)
        self.assertEqual((counts["datagrams"], counts["sent"], counts["nats_reconnects"]), (200, 200, 0))

    def test_nats_hz_sends_at_most_that_many_a_second_with_every_scoring_update(self):
        rig = self.rig("--nats-hz", "10", "--stats", "1")
        rig.wait_for_line(r"^nats: connected to ")
        self.assertIn("as %s, at most 10 a second" % SUBJECT, "\n".join(rig.lines()))
        subscriber = self.subscriber()
        # As the plug-in sends them: a new scoring update (session time) every 8th datagram,
        # and here the sequence number in clutchRpm.
        sender = Sender(rig.udp_port)
        self.addCleanup(sender.close)
        start = time.monotonic()
        for n in range(160):
            # Each at its own slot of the plug-in's pace, so that a late one does not push
            # the rest back.
            time.sleep(max(0, start + n * 0.025 - time.monotonic()))
            sender.send(self.layout.record({"sessionTime": (n // 8) * 0.2, "clutchRpm": float(n)}))
        counts = rig.wait_for_counts(lambda c: c.get("datagrams") == 160)
        self.assertTrue(wait_until(lambda: len(subscriber.messages) == counts["nats_published"]))
        arrivals = [float(m[1]["Corvantis-Arrival"]) for m in subscriber.messages]
        sequences = [int(struct.unpack_from("<f", m[2], self.layout.fields["clutchRpm"]["offset"])[0])
                     for m in subscriber.messages]
        # 4 s at 40 a second: 40 of them, a slot each 0.1 s of the rig's clock, so never 12
        # within a second; and the scoring updates in the datagrams that first brought them
        # (every one of a steady stream: web_test's RateGate cases; a sender that this test's
        # machine holds up now and then may make the gate miss one).
        self.assertIn(len(arrivals), range(38, 43))
        self.assertGreater(min(b - a for a, b in zip(arrivals, arrivals[11:])), 1.0)
        self.assertEqual(sequences, sorted(sequences))
        self.assertGreaterEqual(len(set(range(8, 160, 8)) & set(sequences)), 16, sequences)
        self.assertEqual(counts["nats_dropped"], 0)

    def test_without_a_broker_the_page_goes_on_and_the_newest_second_waits_for_it(self):
        # The broker behind a relay that is not there yet: the rig retries, the page is served.
        subscriber = self.subscriber()
        relay = Relay(self.broker)
        self.addCleanup(relay.stop)
        rig = self.rig("--stats", "1", url=relay.url)
        rig.wait_for_line(r"^nats: can't connect to %s: " % relay.url)
        page = live_reader(rig.http_port)
        self.addCleanup(page.close)
        self.send(rig, range(100), pace=0.005)
        self.assertTrue(wait_until(lambda: len(page.messages) == 100, timeout=30))
        self.assertEqual([sequence_of(data) for _, data in page.messages], list(range(100)))
        self.assertEqual(status_of(http_answer(rig.http_port,
                                               b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")), 200)
        counts = rig.wait_for_counts(lambda c: c.get("datagrams") == 100)
        self.assertEqual((counts["nats_published"], counts["nats_dropped"]), (0, 60))
        # Then the broker is there: the 40 newest go to it, in order, and nothing else.
        relay.start()
        rig.wait_for_line(r"^nats: connected to %s " % relay.url, timeout=60)
        self.assertTrue(wait_until(lambda: len(subscriber.messages) >= 40, timeout=10),
                        "\n".join(rig.lines()) + "\n%d" % len(subscriber.messages))
        time.sleep(0.5)
        self.assertEqual([sequence_of(m[2]) for m in subscriber.messages], list(range(60, 100)))
        counts = rig.wait_for_counts(lambda c: c.get("nats_published") == 40)
        self.assertEqual((counts["nats_published"], counts["nats_dropped"]), (40, 60))

    def test_a_wrong_password_is_said_plainly_and_the_local_page_goes_on(self):
        rig = self.rig("--stats", "1", password="guessed")
        engineer = self.engineer(password="guessed")
        for bridge in (rig, engineer):
            bridge.wait_for_line(r"^nats: %s refused: not authorised \(Authorization Violation\)$"
                                 % self.broker.url)
            self.assertNotIn("guessed", "\n".join(bridge.lines()))
        live = live_reader(engineer.http_port)
        self.addCleanup(live.close)
        self.assertTrue(wait_until(lambda: live.messages, timeout=30))
        opcode, note = live.messages[0]
        self.assertEqual(opcode, ws_client.TEXT)
        note = json.loads(note)
        self.assertEqual((note["link"], note["reason"]),
                         ("refused", "not authorised (Authorization Violation)"))
        page = live_reader(rig.http_port)
        self.addCleanup(page.close)
        self.send(rig, range(20))
        self.assertTrue(wait_until(lambda: len(page.messages) == 20, timeout=30))
        self.assertEqual([sequence_of(data) for _, data in page.messages], list(range(20)))
        self.assertEqual(status_of(http_answer(rig.http_port,
                                               b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")), 200)
        code, out, err, counts = rig.stop()
        self.assertEqual(code, 0, err)
        self.assertEqual((counts["sent"], counts["nats_published"]), (20, 0))
        # Said once, however often it tries again.
        self.assertEqual(len([l for l in out.splitlines() if " refused: " in l]), 1, out)


if __name__ == "__main__":
    harness.main()
