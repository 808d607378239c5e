"""corvantis_web under Wine, through its real sockets: every well-formed datagram reaches every
WebSocket client on /live byte for byte and malformed ones never do; the embedded files are
served with their types and the security headers; bad requests get a 4xx while the stream goes
on; requests for another Host and pages of another origin are refused (in Chromium too); no
address takes every slot, live clients leave room for pages, a connection that waits for a
request or does not read makes room for a new one; idle, stalled and unread clients are closed
and cost no memory; 20 clients update at once; datagrams of other senders are dropped and the
rest forwarded; abusive traffic never puts a byte on another connection; Ctrl+C ends it at
once with a close frame and frees its ports."""
import http.server
import itertools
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
from web_churn import PLUGIN_TAG, Churn, read_until_closed, record

# The clients' own addresses, four to each, so that the bridge's limit per address is not what
# a test meets unless it is what the test is about.
_sources = itertools.count()


def source():
    return "127.0.0.%d" % (100 + next(_sources) // 4 % 100)

LINK_TEST_TAG = struct.pack("<f", 9999.0)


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

    def __init__(self, port, address=None):
        self.client = ws_client.Client("127.0.0.1", port, timeout=30, source=address or source())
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
        host = "Host: 127.0.0.1\r\n"
        cases = [
            ("POST", b"POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\n\r\nhello",
             405),
            ("PUT to the stream",
             b"PUT /live HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 0\r\n\r\n", 405),
            ("unknown path", get("/preferences.ini"), 404),
            ("path climbing", get("/../../windows/win.ini"), 404),
            ("stream without upgrade", get("/live"), 426),
            ("websocket of another version", ("GET /live HTTP/1.1\r\n" + host + upgrade +
                                              "Sec-WebSocket-Version: 8\r\n\r\n").encode(), 426),
            ("websocket elsewhere", ("GET /stream HTTP/1.1\r\n" + host + upgrade +
                                     "Sec-WebSocket-Version: 13\r\n\r\n").encode(), 404),
            ("header over 8 KiB", get("/")[:-2] + b"X-Big: " + b"a" * 9000 + b"\r\n\r\n", 431),
            ("100 header fields", get("/")[:-2] + b"".join(b"X-%d: y\r\n" % i for i in range(100))
             + b"\r\n", 431),
            ("target over 2 KiB", get("/" + "a" * 3000), 414),
            ("target over the 8 KiB header", get("/" + "a" * 9000), 414),
            ("GET with a body", b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n\r\nabc",
             413),
            ("GET with a chunked body", b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: "
             b"chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 413),
            # Its body's end is unknown: read on, the body would be taken for a request.
            ("Transfer-Encoding not ending in chunked", b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"
             b"Transfer-Encoding: gzip\r\n\r\nGET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 400),
            ("Transfer-Encoding on HTTP/1.0", b"GET / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n"
             b"\r\n0\r\n\r\n", 400),
            ("HTTP/1.1 without Host", b"GET / HTTP/1.1\r\n\r\n", 400),
            ("two Hosts", b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: 127.0.0.1\r\n\r\n", 400),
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

    def test_no_address_takes_every_slot_and_live_clients_leave_room_for_pages(self):
        bridge = self.bridge("--idle-timeout", "120")
        # Eight from one address, all of them busy: a ninth from there is refused, while a
        # client from another address is let in.
        crowd = [ws_client.Client("127.0.0.1", bridge.http_port, source="127.0.0.20")
                 for _ in range(8)]
        with self.assertRaises(ws_client.HandshakeError):
            ws_client.Client("127.0.0.1", bridge.http_port, source="127.0.0.20").close()
        others = [ws_client.Client("127.0.0.1", bridge.http_port, source="127.0.0.%d" % (21 + i // 7))
                  for i in range(20)]
        # 28 live clients: the 29th is refused, and a page still loads.
        with self.assertRaises(ws_client.HandshakeError) as refused:
            ws_client.Client("127.0.0.1", bridge.http_port, source="127.0.0.30").close()
        self.assertIn("503", str(refused.exception))
        self.assertEqual(exchange(bridge.http_port, get("/"))[0], 200)
        send(bridge.udp_port, record(1))
        for client in crowd + others:
            self.assertEqual(client.receive()[1], record(1))
        crowd.pop().close()
        self.assertTrue(wait_until(lambda: (exchange(bridge.http_port, get("/")) or [0])[0] == 200,
                                   timeout=10, step=0.1))
        newcomer = Reader(bridge.http_port, "127.0.0.30")
        send(bridge.udp_port, record(2))
        self.assertTrue(newcomer.wait_for(record(2)))
        newcomer.close()
        for client in crowd + others:
            client.close()
        code, _, err, counts = bridge.stop()
        self.assertEqual((code, counts["refused"]), (0, 2), err)

    def test_connections_waiting_for_a_request_make_room_longest_waiting_first(self):
        # Five browsers' worth of pages loaded and kept alive fill the limit with connections
        # that wait: a new browser still gets its page and its live stream.
        bridge = self.bridge("--idle-timeout", "120")
        live = [ws_client.Client("127.0.0.1", bridge.http_port, source=source()) for _ in range(16)]
        waiting = []
        for _ in range(16):  # served once, then held open without a further request
            s = socket.create_connection(("127.0.0.1", bridge.http_port), timeout=10,
                                         source_address=(source(), 0))
            s.sendall(get("/"))
            self.assertEqual(read_response(s)[0], 200)
            waiting.append(s)
        newcomer = Reader(bridge.http_port)
        self.assertEqual(waiting[0].recv(100), b"")  # the oldest made room
        page = socket.create_connection(("127.0.0.1", bridge.http_port), timeout=10,
                                        source_address=(source(), 0))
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

    def test_clients_that_never_read_give_way_are_dropped_and_cost_no_memory(self):
        # 28 live clients and 4 HTTP connections that pipeline requests, none of them reading,
        # from several addresses: every slot is taken and every write of theirs is stuck.
        bridge = self.bridge("--idle-timeout", "120", stats=0.25)
        deaf = [ws_client.Client("127.0.0.1", bridge.http_port, receive_buffer=4096,
                                 source=source()) for _ in range(28)]
        pipelines = []
        for _ in range(4):
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.bind((source(), 0))
            s.connect(("127.0.0.1", bridge.http_port))
            # Answers of 5 kB each to more requests than the bridge's send buffer holds.
            s.setblocking(False)
            try:
                s.send(get("/") * 3000)
            except BlockingIOError:
                pass
            pipelines.append(s)
        before = bridge.rss_kib()
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            for i in range(400):
                s.sendto(record(i, 1500), ("127.0.0.1", bridge.udp_port))
                time.sleep(0.002)
        # A new page loads and a new reader gets the stream.
        answer = exchange(bridge.http_port, get("/"))
        self.assertEqual(answer and answer[0], 200)
        reader = Reader(bridge.http_port)
        last = record(99999, 1500)
        self.assertTrue(wait_until(lambda: send(bridge.udp_port, last) or last in reader.messages,
                                   timeout=20, step=0.05))
        # Given time, all of them are gone, whether or not anyone waits for their slots: three
        # at most gave way, the others were dropped. One gave way to the page; the reader takes
        # a place among the live clients, and a connection's place too when it comes before
        # the bridge has seen the page's connection close. What is open is the reader.
        counts = bridge.wait_for_counts(lambda c: c["open"] == 1, timeout=30)
        self.assertEqual((counts["open"], counts["live"]), (1, 1), counts)
        self.assertGreaterEqual(counts["dropped"], 29, counts)
        after = bridge.rss_kib()
        print("bridge memory: %d KiB before, %d KiB after the clients that never read"
              % (before, after))
        self.assertLess(after - before, 4096)
        got = [seq_of(m) for m in reader.messages]
        self.assertEqual(got, sorted(got))
        reader.close()
        for c in deaf:
            c.sock.close()
        for s in pipelines:
            s.close()
        code, _, err, counts = bridge.stop()
        self.assertEqual(code, 0, err)
        print("dropped %(dropped)d, refused %(refused)d, skipped %(skipped)d" % counts)
        self.assertEqual(counts["refused"], 0)
        self.assertEqual(counts["open"], 0)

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

    def test_ctrl_c_ends_at_once_with_a_close_frame_and_frees_both_ports(self):
        bridge = WebBridge(harness.BUILD)
        reader = Reader(bridge.http_port)
        deaf = ws_client.Client("127.0.0.1", bridge.http_port, receive_buffer=4096,
                                source=source())
        for i in range(200):  # the deaf client's write is stuck: it gets no close frame
            send(bridge.udp_port, record(i))
        self.assertTrue(reader.wait_for(record(199)))
        with socket.create_connection(("127.0.0.1", bridge.http_port), timeout=10) as s:
            s.sendall(get("/"))
            read_response(s)
            code, out, err, counts = bridge.stop()
            self.assertEqual(s.recv(100), b"")
        self.assertEqual(code, 0, err)
        self.assertEqual((counts["open"], counts["live"], counts["live_opened"]), (0, 0, 2), out)
        reader.thread.join(10)
        self.assertIsInstance(reader.closed, ws_client.Closed)
        self.assertEqual(reader.closed.code, 1001)
        deaf.sock.close()
        # Started again on the same ports, as a user does, it serves at once.
        again = self.bridge(port=bridge.udp_port, http_port=bridge.http_port)
        again_reader = Reader(again.http_port)
        send(again.udp_port, record(1))
        self.assertTrue(again_reader.wait_for(record(1)))
        again_reader.close()

    def test_a_request_must_name_the_bridge_and_live_takes_only_its_own_pages(self):
        name = socket.gethostname()
        cases = [  # bridge options, Host, Origin (None: a program), status, console line
            ([], "127.0.0.1:{port}", None, 101, None),
            ([], "LocalHost:{port}", "http://localhost:{port}", 101, None),
            ([], "127.0.0.1:{port}", "http://127.0.0.1:{port}", 101, None),
            ([], name + ":{port}", "http://%s.local:{port}" % name, 403, None),
            ([], name.upper() + ".local:{port}", "http://%s.local:{port}" % name, 101, None),
            ([], "evil.example:{port}", None, 421,
             'refused a request for Host "evil.example:{port}" from 127.0.0.1 '
             "(--allow-host evil.example allows it)"),
            ([], "evil.example", "", 421, None),
            ([], "127.0.0.1:{port}", "http://127.0.0.1:9", 403,
             'refused /live to a page of Origin "http://127.0.0.1:9" from 127.0.0.1 '
             "(--allow-origin http://127.0.0.1:9 allows it)"),
            ([], "127.0.0.1:{port}", "https://127.0.0.1:{port}", 403, None),
            ([], "127.0.0.1:{port}", "null", 403, None),
            (["--allow-host", "Dash.Example"], "dash.example:{port}",
             "http://dash.example:{port}", 101, None),
            (["--allow-origin", "HTTP://127.0.0.1:9/", "--allow-origin", "http://pit.example"],
             "127.0.0.1:{port}", "http://127.0.0.1:9", 101, None),
            (["--allow-origin", "http://pit.example:80"], "127.0.0.1:{port}",
             "http://pit.example", 101, None),
        ]
        by_options = {}
        for options, host, origin, status, line in cases:
            by_options.setdefault(tuple(options), []).append((host, origin, status, line))
        for options, group in by_options.items():
            bridge = WebBridge(harness.BUILD, *options)
            try:
                for host, origin, status, line in group:
                    host = host.format(port=bridge.http_port)
                    what = (options, host, origin)
                    request = "GET /live HTTP/1.1\r\nHost: %s\r\n" % host
                    if origin is not None:
                        request += "Origin: %s\r\n" % origin.format(port=bridge.http_port)
                    request += ("Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
                                "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n")
                    with socket.create_connection(("127.0.0.1", bridge.http_port), timeout=10) as c:
                        c.sendall(request.encode())
                        answer = read_response(c)
                    self.assertEqual(answer and answer[0], status, what)
                    if status == 421:  # a page too
                        plain = exchange(bridge.http_port, ("GET / HTTP/1.1\r\nHost: %s\r\n\r\n"
                                                            % host).encode())
                        self.assertEqual(plain[0], 421, what)
            finally:
                code, out, err, counts = bridge.stop()
            self.assertEqual(code, 0, err)
            for host, origin, status, line in group:
                if line:
                    self.assertEqual(out.splitlines().count(line.format(port=bridge.http_port)),
                                     1, out)
            refusals = [l for l in out.splitlines() if l.startswith("refused")]
            self.assertEqual(len(refusals), len(set(refusals)), out)

    def test_a_page_of_another_origin_reads_nothing_in_chromium(self):
        from page_support import chromium
        foreign_page = (b"<!doctype html><title>elsewhere</title><script>"
                        b"window.got = 0; window.failed = false;"
                        b"const ws = new WebSocket('ws://127.0.0.1:' + location.hash.slice(1) + '/live');"
                        b"ws.onmessage = () => { window.got++; };"
                        b"ws.onerror = () => { window.failed = true; };</script>")

        class Page(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(foreign_page)))
                self.end_headers()
                self.wfile.write(foreign_page)

            def log_message(self, *args):
                pass
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.shutdown)
        elsewhere = "http://127.0.0.1:%d" % server.server_address[1]
        browser = chromium(800, 600)
        self.addCleanup(browser.quit)
        for options, reads in (([], False), (["--allow-origin", elsewhere], True)):
            bridge = self.bridge(*options)
            browser.get("%s/#%d" % (elsewhere, bridge.http_port))
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                def got_one():
                    s.sendto(record(1), ("127.0.0.1", bridge.udp_port))
                    return browser.execute_script("return window.got > 0 || window.failed")
                wait_until(got_one, timeout=10, step=0.1)
                for i in range(20):
                    s.sendto(record(i), ("127.0.0.1", bridge.udp_port))
                    time.sleep(0.01)
            got, failed = browser.execute_script("return [window.got, window.failed]")
            self.assertEqual((got > 0, failed), (reads, not reads), options)
            # The bridge's own page, in the same browser, reads the stream either way.
            browser.get(bridge.url)
            browser.execute_script("window.own = 0; const ws = new WebSocket("
                                   "'ws://' + location.host + '/live'); ws.onmessage = () => "
                                   "{ window.own++; };")
            self.assertTrue(wait_until(
                lambda: send(bridge.udp_port, record(2)) or
                browser.execute_script("return window.own") > 0, timeout=10, step=0.1))
            code, out, _, counts = bridge.stop()
            self.assertEqual(counts["wrong_origin"] > 0, not reads, out)
            self.assertEqual("--allow-origin %s allows it" % elsewhere in out, not reads, out)

    def test_a_frame_sent_with_the_upgrade_request_is_read(self):
        bridge = self.bridge()
        ping = ws_client.frame(ws_client.PING, b"first")
        with ws_client.Client("127.0.0.1", bridge.http_port, then=ping) as client:
            self.assertEqual(client.read_frame(), (True, ws_client.PONG, b"first"))

    def test_head_is_answered_as_get_without_the_body(self):
        bridge = self.bridge()
        with open(os.path.join(harness.BUILD, "web_root", "index.html"), "rb") as f:
            page = f.read()
        for method, body in (("GET", page), ("HEAD", b"")):
            with socket.create_connection(("127.0.0.1", bridge.http_port), timeout=10) as s:
                s.sendall(("%s / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"
                           % method).encode())
                answer = read_until_closed(s)
            head, _, rest = answer.partition(b"\r\n\r\n")
            self.assertTrue(head.startswith(b"HTTP/1.1 200 OK\r\n"), method)
            self.assertIn(b"\r\nContent-Length: %d" % len(page), head, method)
            self.assertEqual(rest, body, method)

    def test_datagrams_of_other_senders_are_dropped_and_the_rest_forwarded(self):
        receivers = []
        for address in ("127.0.0.1", "127.0.0.2", "127.0.0.3"):
            r = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            r.bind((address, 0))
            r.settimeout(10)
            self.addCleanup(r.close)
            receivers.append(r)
        targets = ["--forward=%s:%d" % r.getsockname() for r in receivers]
        bridge = self.bridge("--accept-from", "127.0.0.5", "--accept-from", "127.0.0.6", *targets)
        reader = Reader(bridge.http_port)
        cases = [  # sender, datagram, reaches the reader and the receivers
            ("127.0.0.5", record(1), True),
            ("127.0.0.7", record(2), False),
            ("127.0.0.6", LINK_TEST_TAG + bytes(508), True),
            ("127.0.0.5", record(3, 1171), False),  # malformed: never forwarded
            ("127.0.0.1", record(4), False),
            ("127.0.0.6", record(5, 1500), True),
        ]
        for sender, data, reaches in cases:
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
                s.bind((sender, 0))
                s.sendto(data, ("127.0.0.1", bridge.udp_port))
        expected = [data for _, data, reaches in cases if reaches]
        self.assertTrue(reader.wait_for(expected[-1]))
        self.assertEqual(reader.messages, expected)
        for r in receivers:
            self.assertEqual([r.recv(65536) for _ in expected], expected, r.getsockname())
        reader.close()
        code, out, err, counts = bridge.stop()
        self.assertEqual(code, 0, err)
        self.assertEqual((counts["foreign"], counts["datagrams"], counts["forward_sent"]),
                         (2, 4, 3 * len(expected)), out)
        for sender in ("127.0.0.7", "127.0.0.1"):
            self.assertIn("ignored datagrams from %s (--accept-from %s takes them)"
                          % (sender, sender), out)

    def test_options_the_bridge_refuses(self):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        nine = ["--forward=127.0.0.2:%d" % (1000 + i) for i in range(9)]
        cases = [  # arguments, exit code, what stderr says
            (["--port", str(port), "--forward", "127.0.0.1:%d" % port], 2,
             "--forward 127.0.0.1:%d is the bridge's own port" % port),
            (["--port", str(port), "--bind", "0.0.0.0", "--forward", "127.0.0.9:%d" % port], 2,
             "--forward 127.0.0.9:%d is the bridge's own port" % port),
            (["--port", "0"] + nine, 2, "--forward: at most 8 targets"),
            (["--port", "0", "--forward", "127.0.0.1"], 2, "not ADDR:PORT"),
            (["--port", "0", "--forward", "127.0.0.1:0"], 2, "not ADDR:PORT"),
            (["--port", "0", "--accept-from", "pc.local"], 2, "not an IPv4 address: pc.local"),
            (["--port", "0", "--allow-origin", "dash.example"], 2, "not an origin"),
            (["--port", "0", "--allow-host", "dash.example:80"], 2, "not a host name"),
        ]
        for args, code, says in cases:
            with self.subTest(args=args[-1]):
                run = subprocess.run(
                    [harness.WINE, os.path.join(harness.BUILD, "corvantis_web.exe"), "--http-port",
                     "0"] + args, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
                self.assertEqual(run.returncode, code, run)
                self.assertIn(says, run.stderr.decode("latin-1"))

    def test_abusive_traffic_never_puts_a_byte_on_another_connection(self):
        bridge = self.bridge()
        with open(os.path.join(harness.BUILD, "web_root", "index.html"), "rb") as f:
            page = f.read()
        churn = Churn(bridge.http_port, bridge.udp_port, page).run(rounds=3)
        print("churn: " + churn.summary())
        self.assertEqual(churn.faults, [])
        self.assertGreater(churn.answers, 0)
        self.assertGreater(churn.messages, 0)
        code, _, err, counts = bridge.stop()
        self.assertEqual(code, 0, err)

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
                        [harness.WINE, os.path.join(harness.BUILD, "corvantis_web.exe"), "--http-port",
                         "0"] + args, cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                        timeout=60)
                    self.assertEqual(run.returncode, code, run)
                    self.assertIn("corvantis_web: " + says, run.stderr.decode("latin-1"))

if __name__ == "__main__":
    harness.main()
