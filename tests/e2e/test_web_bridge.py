"""corvantis_web under Wine, through its real sockets: every well-formed datagram reaches every
WebSocket client on /live byte for byte and malformed ones never do; the embedded files are
served with their types and the security headers; bad requests get a 4xx while the stream goes
on; the 33rd connection is refused while 32 are live, and a connection that waits for a
request makes room for a new one; idle and stalled clients are closed, and one that never
reads holds up no one and costs no memory; 20 clients update at once; Ctrl+C ends it and frees
its ports."""
import os
import socket
import struct
import subprocess
import threading
import time
import unittest

import harness
import ws_client
from web_bridge import WebBridge, wait_until

PLUGIN_TAG = struct.pack("<f", 306.0)
LINK_TEST_TAG = struct.pack("<f", 9999.0)


def record(seq, length=1172, tag=PLUGIN_TAG):
    """A datagram whose bytes all depend on `seq`, so that a swapped, cut or stale one shows."""
    body = struct.pack("<I", seq) + bytes((seq * 7 + i) % 251 for i in range(length - 8))
    return tag + body


def seq_of(data):
    return struct.unpack_from("<I", data, 4)[0]


def send(port, *datagrams):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        for data in datagrams:
            s.sendto(data, ("127.0.0.1", port))


def read_response(sock):
    """(status, {lower-case name: value}, body) of one HTTP response, or None when the bridge
    closed or reset the connection instead."""
    data = b""
    try:
        while b"\r\n\r\n" not in data:
            chunk = sock.recv(65536)
            if not chunk:
                return None
            data += chunk
        head, body = data.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        headers = dict((k.strip().lower(), v.strip())
                       for k, v in (line.split(":", 1) for line in lines[1:]))
        length = int(headers.get("content-length", "0"))
        while len(body) < length:
            chunk = sock.recv(65536)
            if not chunk:
                break
            body += chunk
        return int(lines[0].split()[1]), headers, body
    except ConnectionResetError:
        return None


def exchange(port, raw, timeout=10):
    """Sends raw bytes on a fresh connection and reads one response (None: closed)."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        try:
            s.sendall(raw)
        except (BrokenPipeError, ConnectionResetError):
            pass
        return read_response(s)


def get(path):
    return ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" % path).encode()


class Reader:
    """A live client read on a thread of its own, answering pings as a browser does."""

    def __init__(self, port):
        self.client = ws_client.Client("127.0.0.1", port, timeout=30)
        self.messages = []
        self.closed = None
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        try:
            while True:
                self.messages.append(self.client.receive()[1])
        except (ws_client.Closed, OSError) as e:
            self.closed = e

    def wait_for(self, data, timeout=10):
        return wait_until(lambda: data in self.messages, timeout)

    def close(self):
        self.client.close()
        self.thread.join(5)


class WebBridgeTest(unittest.TestCase):
    def bridge(self, *args, **kw):
        bridge = WebBridge(harness.BUILD, *args, **kw)
        self.addCleanup(bridge.__exit__)
        return bridge

    def test_well_formed_datagrams_reach_every_client_whole_and_malformed_ones_never(self):
        cases = [  # what, bytes, None when forwarded or the count it lands in
            ("record", record(1), None),
            ("extended record", record(2, 1500), None),
            ("record before the first update", record(3, tag=bytes(4)), None),
            ("link test", LINK_TEST_TAG + bytes(508), None),
            ("extended link test", LINK_TEST_TAG + bytes(1496), None),
            ("empty", b"", "wrong_length"),
            ("one byte short", record(4, 1171), "wrong_length"),
            ("one byte long", record(5, 1173), "wrong_length"),
            ("oversized", os.urandom(9000), "wrong_length"),
            ("link test tag at the record length", LINK_TEST_TAG + bytes(1168), "wrong_length"),
            ("record tag at the link test length", PLUGIN_TAG + bytes(508), "wrong_length"),
            ("-0.0 is not the zero tag", record(6, tag=struct.pack("<f", -0.0)), "wrong_tag"),
            ("another tag", record(7, tag=struct.pack("<f", 306.5)), "wrong_tag"),
        ]
        bridge = self.bridge()
        clients = [ws_client.Client("127.0.0.1", bridge.http_port) for _ in range(2)]
        for what, data, dropped in cases + [("last record", record(8), None)]:
            send(bridge.udp_port, data)
            if dropped:
                continue
            for client in clients:
                # Any malformed datagram sent before this one would arrive first.
                self.assertEqual(client.receive(), (ws_client.BINARY, data), what)
        code, _, err, counts = bridge.stop()
        self.assertEqual(code, 0, err)
        self.assertEqual(counts["datagrams"], len(cases) + 1)
        for name in ("wrong_length", "wrong_tag"):
            self.assertEqual(counts[name], sum(d == name for _, _, d in cases), name)
        self.assertEqual(counts["sent"], 2 * sum(d is None for _, _, d in cases + [(0, 0, None)]))
        for client in clients:
            client.close()

    def test_every_embedded_file_is_served_with_its_type_and_the_security_headers(self):
        root = os.path.join(harness.BUILD, "web_root")
        paths = sorted("/" + os.path.relpath(os.path.join(d, f), root).replace(os.sep, "/")
                       for d, _, files in os.walk(root) for f in files)
        self.assertIn("/index.html", paths)
        types = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
                 ".css": "text/css; charset=utf-8", ".json": "application/json; charset=utf-8"}
        bridge = self.bridge()
        # One keep-alive connection for all of them, as a browser loads a page.
        with socket.create_connection(("127.0.0.1", bridge.http_port), timeout=10) as s:
            for path in ["/"] + paths + ["/index.html?reload=1"]:
                s.sendall(get(path))
                status, headers, body = read_response(s)
                name = "/index.html" if path.startswith("/index.html") or path == "/" else path
                with open(root + name, "rb") as f:
                    self.assertEqual((status, body), (200, f.read()), path)
                extension = os.path.splitext(name)[1]
                if extension in types:
                    self.assertEqual(headers["content-type"], types[extension], path)
                self.assertEqual(headers["x-content-type-options"], "nosniff")
                self.assertEqual(headers["cache-control"], "no-store")
                policy = headers["content-security-policy"]
                for rule in ("default-src 'none'", "script-src 'self'", "connect-src 'self'"):
                    self.assertIn(rule, policy)

    def test_bad_requests_get_a_4xx_and_the_stream_goes_on(self):
        upgrade = ("Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
                   "dGhlIHNhbXBsZSBub25jZQ==\r\n")
        cases = [
            ("POST", b"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", 405),
            ("PUT to the stream", b"PUT /live HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
             405),
            ("HEAD", b"HEAD / HTTP/1.1\r\nHost: x\r\n\r\n", 405),
            ("unknown path", get("/preferences.ini"), 404),
            ("path climbing", get("/../../windows/win.ini"), 404),
            ("stream without upgrade", get("/live"), 426),
            ("websocket of another version", ("GET /live HTTP/1.1\r\nHost: x\r\n" + upgrade +
                                              "Sec-WebSocket-Version: 8\r\n\r\n").encode(), 426),
            ("websocket elsewhere", ("GET /stream HTTP/1.1\r\nHost: x\r\n" + upgrade +
                                     "Sec-WebSocket-Version: 13\r\n\r\n").encode(), 404),
            ("header over 8 KiB", get("/")[:-2] + b"X-Big: " + b"a" * 9000 + b"\r\n\r\n", 431),
            ("100 header fields", get("/")[:-2] + b"".join(b"X-%d: y\r\n" % i for i in range(100))
             + b"\r\n", 431),
            ("GET with a body", b"GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", 413),
            ("GET with a chunked body", b"GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked"
             b"\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 413),
            ("TLS hello", b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + os.urandom(64), 400),
            ("no version", b"GET /\r\n\r\n", 400),
            ("binary junk", b"\x00\xff\r\n\r\n", 400),
        ]
        bridge = self.bridge()
        reader = Reader(bridge.http_port)
        sending = threading.Event()
        seq = [0]

        def feed():
            while not sending.is_set():
                seq[0] += 1
                send(bridge.udp_port, record(seq[0]))
                time.sleep(0.025)
        feeder = threading.Thread(target=feed, daemon=True)
        feeder.start()
        try:
            for what, raw, status in cases:
                before = len(reader.messages)
                answer = exchange(bridge.http_port, raw)
                self.assertIsNotNone(answer, what)
                self.assertEqual(answer[0], status, what)
                self.assertEqual(exchange(bridge.http_port, get("/"))[0], 200, what)
                self.assertTrue(wait_until(lambda: len(reader.messages) > before), what)
        finally:
            sending.set()
            feeder.join(5)
        self.assertIsNone(reader.closed)
        reader.close()
        code, _, err, counts = bridge.stop()
        self.assertEqual((code, counts["rejected"]), (0, len(cases)), err)

    def test_the_33rd_connection_is_refused_while_32_are_live(self):
        bridge = self.bridge("--idle-timeout", "120")
        live = [ws_client.Client("127.0.0.1", bridge.http_port) for _ in range(32)]
        answer = exchange(bridge.http_port, get("/"))
        self.assertTrue(answer is None or answer[0] == 503, answer)
        with self.assertRaises((ws_client.HandshakeError, ws_client.Closed, OSError)):
            ws_client.Client("127.0.0.1", bridge.http_port).close()
        send(bridge.udp_port, record(1))
        for client in live:
            self.assertEqual(client.receive()[1], record(1))
        live.pop().close()
        self.assertTrue(wait_until(lambda: (exchange(bridge.http_port, get("/")) or [0])[0] == 200,
                                   timeout=10, step=0.1))
        for client in live:
            client.close()
        code, _, err, counts = bridge.stop()
        self.assertEqual(code, 0, err)
        self.assertGreaterEqual(counts["refused"], 2)

    def test_connections_waiting_for_a_request_make_room_longest_waiting_first(self):
        # Five browsers' worth of pages loaded and kept alive fill the limit with connections
        # that wait: a new browser still gets its page and its live stream.
        bridge = self.bridge("--idle-timeout", "120")
        live = [ws_client.Client("127.0.0.1", bridge.http_port) for _ in range(16)]
        waiting = []
        for _ in range(16):  # served once, then held open without a further request
            s = socket.create_connection(("127.0.0.1", bridge.http_port), timeout=10)
            s.sendall(get("/"))
            self.assertEqual(read_response(s)[0], 200)
            waiting.append(s)
        newcomer = Reader(bridge.http_port)
        self.assertEqual(waiting[0].recv(100), b"")  # the oldest made room
        page = socket.create_connection(("127.0.0.1", bridge.http_port), timeout=10)
        page.sendall(get("/"))
        self.assertEqual(read_response(page)[0], 200)
        self.assertEqual(waiting[1].recv(100), b"")  # then the next oldest
        waiting[2].sendall(get("/"))  # the rest still serve their browsers
        self.assertEqual(read_response(waiting[2])[0], 200)
        send(bridge.udp_port, record(1))
        self.assertTrue(newcomer.wait_for(record(1)))
        for client in live:
            self.assertEqual(client.receive()[1], record(1))
        newcomer.close()
        for s in waiting + [page]:
            s.close()
        for client in live:
            client.close()
        code, _, err, counts = bridge.stop()
        self.assertEqual((code, counts["refused"]), (0, 0), err)

    def test_idle_and_stalled_connections_are_closed_and_a_live_one_is_not(self):
        bridge = self.bridge("--idle-timeout", "2")
        silent = socket.create_connection(("127.0.0.1", bridge.http_port), timeout=20)
        partial = socket.create_connection(("127.0.0.1", bridge.http_port), timeout=20)
        partial.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n")  # and never the rest
        deaf = ws_client.Client("127.0.0.1", bridge.http_port, timeout=20)
        reader = Reader(bridge.http_port)
        started = time.monotonic()
        for name, sock in (("silent", silent), ("partial request", partial)):
            self.assertEqual(sock.recv(100), b"", name)
        # The bridge pings it every second, so a read ends only when the bridge closes it, or
        # when the test gives up and cuts the connection itself.
        gave_up = threading.Event()
        give_up = threading.Timer(20, lambda: (gave_up.set(), deaf.sock.shutdown(socket.SHUT_RDWR)))
        give_up.start()
        with self.assertRaises((ws_client.Closed, OSError)):
            while True:
                deaf.receive(answer_pings=False)
        give_up.cancel()
        self.assertFalse(gave_up.is_set(), "the bridge never closed a client that plays dead")
        closed_after = time.monotonic() - started
        # The reader, answering pings, outlives several idle times and still gets data.
        time.sleep(max(0, 5 - closed_after))
        send(bridge.udp_port, record(9))
        self.assertTrue(reader.wait_for(record(9)))
        self.assertIsNone(reader.closed)
        print("idle connections closed after %.1f s (idle timeout 2 s)" % closed_after)
        reader.close()
        for s in (silent, partial, deaf.sock):
            s.close()

    def test_a_client_that_never_reads_holds_up_no_one_and_costs_no_memory(self):
        bridge = self.bridge("--idle-timeout", "60")
        stalled = ws_client.Client("127.0.0.1", bridge.http_port, receive_buffer=4096)
        reader = Reader(bridge.http_port)
        warm = [record(i, 1500) for i in range(300)]
        for data in warm:
            send(bridge.udp_port, data)
            time.sleep(0.001)
        self.assertTrue(reader.wait_for(warm[-1]))
        before = bridge.rss_kib()
        count = 12000
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            for i in range(count):
                s.sendto(record(1000 + i, 1500), ("127.0.0.1", bridge.udp_port))
                if i % 20 == 19:
                    time.sleep(0.005)
        # The bridge may have dropped some of the burst at its socket, as UDP does: the newest
        # goes again until it is through.
        last = record(99999, 1500)
        self.assertTrue(wait_until(lambda: send(bridge.udp_port, last) or last in reader.messages,
                                   timeout=20, step=0.05))
        after = bridge.rss_kib()
        # Queued for the stalled client, the burst would hold count * 1.5 kB (18 MB).
        print("bridge memory: %d KiB before, %d KiB after %d datagrams past a stalled client"
              % (before, after, count))
        self.assertLess(after - before, 4096)
        got = [seq_of(m) for m in reader.messages]
        self.assertEqual(got, sorted(got))
        reader.close()
        stalled.sock.close()
        code, _, err, counts = bridge.stop()
        self.assertEqual(code, 0, err)
        # The stalled client was passed over for nearly every datagram of the burst.
        print("forwarded %(forwarded)d, sent %(sent)d, skipped %(skipped)d" % counts)
        self.assertGreater(counts["skipped"], (counts["forwarded"] - len(warm)) * 3 // 4)

    def test_twenty_clients_update_at_once(self):
        bridge = self.bridge()
        readers = [Reader(bridge.http_port) for _ in range(20)]
        sent = [record(i) for i in range(40)]
        for data in sent:
            send(bridge.udp_port, data)
            time.sleep(0.025)
        for number, reader in enumerate(readers):
            self.assertTrue(reader.wait_for(sent[-1]), number)
            # The newest always arrives; under load one may be skipped, never reordered.
            order = [sent.index(m) for m in reader.messages]
            self.assertEqual(order, sorted(set(order)), number)
        counts = [len(r.messages) for r in readers]
        print("messages per client: %d to %d of %d" % (min(counts), max(counts), len(sent)))
        for reader in readers:
            reader.close()

    def test_ctrl_c_closes_everything_and_frees_both_ports(self):
        bridge = WebBridge(harness.BUILD)
        reader = Reader(bridge.http_port)
        with socket.create_connection(("127.0.0.1", bridge.http_port), timeout=10) as s:
            s.sendall(get("/"))
            read_response(s)
            code, out, err, counts = bridge.stop()
            self.assertEqual(s.recv(100), b"")
        self.assertEqual(code, 0, err)
        self.assertEqual((counts["open"], counts["live"], counts["live_opened"]), (0, 0, 1), out)
        reader.thread.join(10)
        self.assertIsNotNone(reader.closed)
        # Started again on the same ports, as a user does, it serves at once.
        again = self.bridge(port=bridge.udp_port, http_port=bridge.http_port)
        again_reader = Reader(again.http_port)
        send(again.udp_port, record(1))
        self.assertTrue(again_reader.wait_for(record(1)))
        again_reader.close()

    def test_the_port_comes_from_the_preferences_and_one_taken_is_refused(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            probe.bind(("127.0.0.1", 0))
            taken = probe.getsockname()[1]
            folder = harness.scratch("prefs")
            empty = harness.scratch("noprefs")
            with open(os.path.join(folder, "preferences.ini"), "w", newline="") as f:
                # No ';' after the port: the value keeps its line feed, which atoi ignores.
                f.write("Android_IP1=127.0.0.1;\r\nAndroid_Port=%d\r\n" % (taken + 1))
            bridge = self.bridge(port=None, cwd=folder)
            self.assertEqual(bridge.udp_port, taken + 1)
            bridge.stop()
            # What a user can't see from the command line alone: the file and the port.
            cases = [  # arguments, working folder, exit code, what stderr says
                ([], empty, 2, "no port"),
                (["--preferences", "missing.ini"], folder, 2, "cannot read missing.ini"),
                (["--port", str(taken)], empty, 3, "UDP bind to 127.0.0.1:%d failed" % taken),
            ]
            for args, cwd, code, says in cases:
                with self.subTest(args=args):
                    run = subprocess.run(
                        ["wine", os.path.join(harness.BUILD, "corvantis_web.exe"), "--http-port",
                         "0"] + args, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                        timeout=60)
                    self.assertEqual(run.returncode, code, run)
                    self.assertIn("corvantis_web: " + says, run.stderr.decode("latin-1"))

if __name__ == "__main__":
    harness.main()
