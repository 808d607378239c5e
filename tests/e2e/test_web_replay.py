"""corvantis_web --replay under Wine on loopback: a recording or a capture played into /live,
read by WebSocket clients. Each datagram carries its sequence number (sessionTime), so a client
can tell what it got, in which order, and what it missed. No timing is asserted here: the
replay's rate is measured by bench/laps_bench.py."""
import json
import os
import socket
import struct
import threading
import time
import unittest

import harness
import ws_client
from page_support import RecordLayout
from web_bridge import WebBridge, wait_until

COUNT = 400
SPEED = "20"  # 400 datagrams 25 ms apart: half a second


def record(layout, sequence):
    return layout.record({"sessionTime": float(sequence)})


def sequence_of(data):
    return int(struct.unpack_from("<f", data, 4)[0])


def write_recording(path, datagrams):
    """The listener's own format: arrival, sender, length and bytes of each datagram."""
    with open(path, "wb") as f:
        f.write(b"CORVREC1")
        for i, data in enumerate(datagrams):
            f.write(struct.pack("<Q4sHHI", i * 25000, bytes([127, 0, 0, 1]), 5000, 0, len(data)) + data)


def write_capture(path, frames):
    """A classic pcap of (destination address, port, datagram) frames, 25 ms apart."""
    out = [struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 262144, 1)]
    for i, (address, port, data) in enumerate(frames):
        ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 28 + len(data), i & 0xFFFF, 0, 128, 17, 0,
                         socket.inet_aton("127.0.0.1"), socket.inet_aton(address))
        frame = bytes(12) + b"\x08\x00" + ip + struct.pack("!HHHH", 5000, port, 8 + len(data), 0) + data
        out.append(struct.pack("<IIII", 1000 + i // 40, i % 40 * 25000, len(frame), len(frame)) + frame)
    with open(path, "wb") as f:
        f.write(b"".join(out))


class Reader:
    """A live client read on a thread of its own, from when `go` is set."""

    def __init__(self, port, go=None, receive_buffer=None):
        self.client = ws_client.Client("127.0.0.1", port, timeout=30, receive_buffer=receive_buffer)
        self.go = go or threading.Event()
        if go is None:
            self.go.set()
        self.sequences = []
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        self.go.wait()
        try:
            while True:
                self.sequences.append(sequence_of(self.client.receive()[1]))
        except (ws_client.Closed, OSError):
            pass

    def close(self):
        self.client.close()
        self.thread.join(5)


def get_json(port, path):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n" % path).encode())
        answer = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            answer += chunk
    head, body = answer.split(b"\r\n\r\n", 1)
    assert b" 200 " in head.split(b"\r\n")[0], head
    assert b"application/json" in head, head
    return json.loads(body)


class WebReplayTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.layout = RecordLayout(harness.BUILD)
        cls.folder = harness.scratch("replay")
        datagrams = [record(cls.layout, i) for i in range(COUNT)]
        # One malformed datagram in the middle: counted, never played.
        datagrams.insert(COUNT // 2, b"\x00" * 100)
        cls.recording = os.path.join(cls.folder, "race.corvrec")
        write_recording(cls.recording, datagrams)

    def bridge(self, *args, port=None):
        bridge = WebBridge(harness.BUILD, *args, port=port)
        self.addCleanup(bridge.__exit__)
        return bridge

    def test_every_page_gets_every_datagram_in_order_the_slowest_setting_the_pace(self):
        bridge = self.bridge("--replay", self.recording, "--speed", SPEED)
        self.assertIn("replaying %d datagrams" % (COUNT + 1), bridge.banner)
        # Nothing is played before a page opens /live.
        time.sleep(1)
        go = threading.Event()
        slow = Reader(bridge.http_port, go=go, receive_buffer=4096)  # reads nothing for now
        self.addCleanup(slow.close)
        time.sleep(0.3)
        fast = Reader(bridge.http_port)
        self.addCleanup(fast.close)
        # The slow page holds the replay back: the fast one gets no further meanwhile. (A page
        # that reads nothing for 2 s is let go, as live: a replay waits for slow pages, not for
        # dead ones.)
        time.sleep(1)
        held = list(fast.sequences)
        self.assertLess(len(held), COUNT - 1, "the replay went on without the slow page")
        go.set()
        self.assertTrue(wait_until(lambda: len(slow.sequences) == COUNT and
                                   fast.sequences[-1:] == [COUNT - 1], timeout=30))
        self.assertEqual(slow.sequences, list(range(COUNT)))
        first = fast.sequences[0]
        self.assertEqual(fast.sequences, list(range(first, COUNT)))
        code, out, err, counts = bridge.stop()
        self.assertEqual(code, 0, err)
        self.assertIn("replayed %d datagrams" % (COUNT + 1), out)
        self.assertEqual(counts["datagrams"], COUNT + 1)
        self.assertEqual(counts["wrong_length"], 1)
        self.assertEqual(counts["skipped"], 0)
        self.assertEqual(counts["sent"], COUNT + COUNT - first)

    def test_of_a_capture_with_copies_for_two_devices_the_first_ones_are_played(self):
        frames = []
        for i in range(COUNT):
            # As a capture on the way holds them: each datagram once for each device, here told
            # apart by their sequence numbers.
            frames.append(("127.0.0.3", 880, record(self.layout, 1000 + i)))
            frames.append(("127.0.0.2", 880, record(self.layout, i)))
        capture = os.path.join(self.folder, "two.pcap")
        write_capture(capture, frames)
        bridge = self.bridge("--replay", capture, "--speed", SPEED)
        self.assertIn("replaying %d datagrams" % COUNT, bridge.banner)
        self.assertIn("of the capture: the datagrams to 127.0.0.3:880; %d to other destinations "
                      "and 0 other frames left out" % COUNT, bridge.early.decode("latin-1"))
        reader = Reader(bridge.http_port)
        self.addCleanup(reader.close)
        self.assertTrue(wait_until(lambda: len(reader.sequences) == COUNT, timeout=30))
        self.assertEqual(reader.sequences, list(range(1000, 1000 + COUNT)))

    def test_the_page_learns_whether_it_is_live_or_a_replay_and_at_what_speed(self):
        live = self.bridge(port="0")
        self.assertEqual(get_json(live.http_port, "/source.json"), {"source": "live"})
        replay = self.bridge("--replay", self.recording, "--speed", "50")
        # 401 datagrams 25 ms apart: 10 s, a datagram every 25 ms.
        self.assertEqual(get_json(replay.http_port, "/source.json"),
                         {"source": "replay", "speed": 50, "period": 0.025, "file": "race.corvrec"})

    def test_a_file_that_holds_no_session_ends_it_with_code_3(self):
        empty = os.path.join(self.folder, "empty.corvrec")
        write_recording(empty, [])
        text = os.path.join(self.folder, "notes.txt")
        with open(text, "w") as f:
            f.write("not a recording\n")
        cases = [
            (os.path.join(self.folder, "missing.pcap"), "cannot read"),
            (text, "is not a Corvantis recording"),
            (empty, "holds no datagram"),
        ]
        for path, message in cases:
            with self.subTest(path=path):
                with self.assertRaises(AssertionError) as failed:
                    WebBridge(harness.BUILD, "--replay", path, port=None, start_timeout=30)
                self.assertIn(message, str(failed.exception))
                self.assertIn("corvantis_web: ", str(failed.exception))


if __name__ == "__main__":
    harness.main()
