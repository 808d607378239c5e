"""The NATS client (tools/nats) under Wine, through its probe (tests/nats_probe), against the real
nats-server on loopback (run natively, with a config written into the scratch drive: users
with passwords, a small max_payload) and against a fake server in this script: 1172-byte
payloads with a header come back through a subscription byte for byte; a wrong password is
"not authorised" once however often it retries; TLS (Schannel) is taken for a tls:// URL and
for a server that requires it; a killed and restarted server is reconnected to and the
subscription works again; a payload over max_payload is refused with a clear line; a lame
duck server is left for the next one, and the servers an INFO names are tried too; a fake
server's -ERR, a line too long, a close in the middle of a message, garbage for an INFO and a
server that stops answering PINGs each give their line and a retry, never a crash or a hang;
a server that stops reading never grows the client's buffer; the probe's Stop() always lets
it exit."""
import os
import re
import signal
import socket
import subprocess
import threading
import time
import unittest

import harness
from nats_broker import free_port, make_certificates, start_server

WINE = os.environ.get("WINE", "wine")
USER, PASSWORD = "bridge", "hunter2"


def probe_path():
    return os.path.join(harness.BUILD, "tests", "nats_probe", "corvantis_nats_probe.exe")


def credentials(folder, user=USER, password=PASSWORD):
    """A credentials file (tools/nats/settings.h's format); its Windows path."""
    return harness.write_host_file(folder, "credentials-%s.txt" % password,
                                   ("user %s\npassword %s\n" % (user, password)).encode())


def certificate_paths(folder):
    """A test CA and a certificate it signed for 127.0.0.1: the paths of the CA's PEM file,
    the server's certificate and its key."""
    make_certificates(folder)
    return tuple(os.path.join(folder, name) for name in ("ca.pem", "server.pem", "server-key.pem"))


class NatsServer:
    """nats-server on 127.0.0.1, started and killed (and started again on the same port)."""

    def __init__(self, folder, name="nats", max_payload=4096, tls=None):
        self.port = free_port()
        self.folder = folder
        self.config = os.path.join(folder, name + ".conf")
        self.log = os.path.join(folder, name + ".log")
        with open(self.config, "w") as f:
            f.write("listen: 127.0.0.1:%d\nmax_payload: %d\n"
                    "lame_duck_grace_period: 1s\nlame_duck_duration: 30s\n"
                    "authorization { users = [ {user: %s, password: %s} ] }\n"
                    % (self.port, max_payload, USER, PASSWORD))
            if tls:  # (certificate, key): every client must speak TLS after the INFO
                f.write('tls { cert_file: "%s", key_file: "%s" }\n' % tls)
        self.process = None
        self.start()

    @property
    def url(self):
        return "nats://127.0.0.1:%d" % self.port

    def start(self):
        self.process = start_server(self.config, self.log, self.port)

    def kill(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=10)

    def lame_duck(self):
        self.process.send_signal(signal.SIGUSR2)


class Probe:
    """The probe under Wine, its lines read as they come."""

    def __init__(self, *args):
        self.process = subprocess.Popen([WINE, probe_path()] + [str(a) for a in args],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL)
        self.lines = []
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for raw in self.process.stdout:
            with self.changed:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\r\n"))
                self.changed.notify_all()
        with self.changed:
            self.changed.notify_all()

    def wait_for(self, pattern, after=0, timeout=30):
        """The index of the first line from `after` on that matches `pattern`."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                for i in range(after, len(self.lines)):
                    if re.search(pattern, self.lines[i]):
                        return i
                left = deadline - time.monotonic()
                if left <= 0 or (not self.reader.is_alive() and self.process.poll() is not None):
                    raise AssertionError("no line like %r in:\n%s"
                                         % (pattern, "\n".join(self.lines)))
                self.changed.wait(min(left, 0.5))

    def finish(self, timeout=60):
        """Waits for the probe to end by itself; its lines."""
        try:
            code = self.process.wait(timeout=timeout)
        finally:
            if self.process.poll() is None:
                self.process.kill()
        self.reader.join(timeout=10)
        self.process.stdout.close()
        assert code == 0, "probe exited %r:\n%s" % (code, "\n".join(self.lines))
        return self.lines

    def counters(self):
        line = [l for l in self.lines if l.startswith("counters:")][-1]
        return {k: int(v) for k, v in re.findall(r"(\w+)=(\d+)", line)}

    def matching(self, pattern):
        return [l for l in self.lines if re.search(pattern, l)]


class FakeServer:
    """A NATS server of a few lines on 127.0.0.1: each connection plays the next scenario of the
    list (the last one again once the list is done). A scenario is (the first bytes, an INFO
    or anything else; if an INFO, the bytes to send once the client's CONNECT and PING are
    read; then "close" to close the connection cleanly, "hold" to read on and never answer,
    or "stall" to read nothing more)."""

    INFO = b'INFO {"server_id":"FAKE","version":"2.9.10","max_payload":4096,"headers":true}\r\n'

    def __init__(self, scenarios):
        self.scenarios = scenarios
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        self.connections = 0
        self.open = []
        self.stopping = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    @property
    def url(self):
        return "nats://127.0.0.1:%d" % self.port

    def _serve(self):
        while not self.stopping:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            scenario = self.scenarios[min(self.connections, len(self.scenarios) - 1)]
            self.connections += 1
            threading.Thread(target=self._play, args=(conn, scenario), daemon=True).start()

    def _play(self, conn, scenario):
        first, after, mode = scenario
        try:
            conn.settimeout(10)
            conn.sendall(first)
            if first.startswith(b"INFO"):
                data = b""
                while b"PING\r\n" not in data:
                    chunk = conn.recv(65536)
                    if not chunk:
                        return
                    data += chunk
                conn.sendall(after)
            if mode == "stall":
                self.open.append(conn)
                while not self.stopping:
                    time.sleep(0.05)
            elif mode == "hold":
                self.open.append(conn)
                while conn.recv(65536):  # reads the client's PINGs and never answers
                    pass
            else:
                # A clean close (FIN, not a reset for unread bytes): what it sent comes first.
                conn.shutdown(socket.SHUT_WR)
                conn.settimeout(3)
                while conn.recv(65536):
                    pass
        except OSError:
            pass
        finally:
            conn.close()

    def stop(self):
        self.stopping = True
        self.listener.close()
        for conn in self.open:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


class NatsClientTest(unittest.TestCase):
    def setUp(self):
        self.folder = harness.scratch("nats-" + self._testMethodName)
        self.servers = []

    def tearDown(self):
        for server in self.servers:
            server.kill()

    def server(self, **kwargs):
        server = NatsServer(self.folder, name="nats%d" % len(self.servers), **kwargs)
        self.servers.append(server)
        return server

    def test_datagram_sized_payloads_come_back_byte_for_byte(self):
        server = self.server()
        probe = Probe("--server", server.url, "--credentials", credentials(self.folder),
                      "--count", 200, "--size", 1172, "--seconds", 30)
        lines = probe.finish()
        self.assertIn("nats: connecting to " + server.url, lines)
        self.assertTrue(probe.matching(r"^nats: connected to %s \(server \w+, max payload 4096 "
                                       r"bytes\)$" % re.escape(server.url)), lines)
        self.assertIn("batch 1: 200 sent, 0 refused, 200 back byte for byte", lines)
        counts = probe.counters()
        self.assertEqual((counts["published"], counts["received"], counts["connects"]),
                         (200, 200, 1))
        self.assertGreater(counts["bytes_out"], 200 * 1172)

    def test_tls_when_the_url_or_the_server_asks_for_it(self):
        ca, certificate, key = certificate_paths(self.folder)
        server = self.server(tls=(certificate, key))
        for scheme in ("tls", "nats"):  # nats://: the server's INFO says tls_required
            url = "%s://127.0.0.1:%d" % (scheme, server.port)
            probe = Probe("--server", url, "--credentials", credentials(self.folder),
                          "--ca", harness.windows_path(ca), "--count", 100, "--seconds", 30)
            lines = probe.finish()
            self.assertTrue(probe.matching(r"^nats: connected to %s \(TLS 1\.[23], server "
                                           % re.escape(url)), lines)
            self.assertIn("batch 1: 100 sent, 0 refused, 100 back byte for byte", lines)

    def test_wrong_password_is_not_authorised_once_and_retried(self):
        server = self.server()
        probe = Probe("--server", server.url,
                      "--credentials", credentials(self.folder, password="wrong"),
                      "--reconnect-max", 0.2, "--seconds", 3)
        lines = probe.finish()
        refused = probe.matching(r"^nats: .*refused")
        self.assertEqual(refused, ["nats: %s refused: not authorised (Authorization Violation)"
                                   % server.url], lines)
        self.assertFalse(probe.matching(r"connected to|wrong"), lines)
        counts = probe.counters()
        self.assertGreaterEqual(counts["attempts"], 4, lines)
        self.assertEqual(counts["connects"], 0)

    def test_killed_and_restarted_server_is_reconnected_to(self):
        server = self.server()
        probe = Probe("--server", server.url, "--credentials", credentials(self.folder),
                      "--count", 20, "--batches", 2, "--seconds", 40)
        first = probe.wait_for(r"^batch 1: 20 sent, 0 refused, 20 back byte for byte$")
        server.kill()
        lost = probe.wait_for(r"^nats: lost %s: " % re.escape(server.url), first)
        probe.wait_for(r"^nats: reconnecting in [\d.]+ s$", lost)
        time.sleep(1.5)  # a few silent retries against no server
        server.start()
        again = probe.wait_for(r"^nats: connected to %s " % re.escape(server.url), lost)
        probe.wait_for(r"^batch 2: 20 sent, 0 refused, 20 back byte for byte$", again)
        lines = probe.finish()
        # One line for the run of refused connections, not one per retry.
        self.assertLessEqual(len(probe.matching(r"can't connect")), 1, lines)
        counts = probe.counters()
        self.assertEqual((counts["connects"], counts["reconnects"]), (2, 1))
        self.assertEqual(counts["received"], 40)

    def test_payload_over_max_payload_is_refused_with_a_line(self):
        server = self.server(max_payload=2048)
        probe = Probe("--server", server.url, "--credentials", credentials(self.folder),
                      "--count", 5, "--size", 4000, "--seconds", 20)
        lines = probe.finish()
        # The size counts the header block: "NATS/1.0", "Corvantis-Seq: 100000", the blank line.
        self.assertEqual(probe.matching(r"max_payload"), [
            "nats: a message of 4035 bytes is over the server's max_payload of 2048: not sent"])
        self.assertIn("batch 1: 0 sent, 5 refused, 0 back byte for byte", lines)
        counts = probe.counters()
        self.assertEqual((counts["refused_too_big"], counts["published"]), (5, 0))
        self.assertEqual(counts["server_errors"], 0)  # nothing too big reached the server

    def test_lame_duck_server_is_left_for_the_next(self):
        first, second = self.server(), self.server()
        probe = Probe("--server", first.url + "," + second.url,
                      "--credentials", credentials(self.folder), "--count", 10,
                      "--batches", 2, "--seconds", 40)
        done = probe.wait_for(r"^batch 1: 10 sent, 0 refused, 10 back byte for byte$")
        first.lame_duck()
        duck = probe.wait_for(r"^nats: %s is entering lame duck mode \(shutting down\); moving "
                              r"to another server$" % re.escape(first.url), done)
        probe.wait_for(r"^nats: connected to %s " % re.escape(second.url), duck)
        probe.wait_for(r"^batch 2: 10 sent, 0 refused, 10 back byte for byte$", duck)
        probe.finish()
        self.assertEqual(probe.counters()["lame_ducks"], 1)

    def test_fake_server_faults_each_give_a_line_and_a_retry(self):
        info, pong = FakeServer.INFO, b"PONG\r\n"
        # (what the server does, the client's line for it), one connection each, in order.
        table = [
            ((info, b"-ERR 'Unknown Protocol Operation'\r\n", "close"),
             r"can't connect to {url}: the server said: Unknown Protocol Operation$"),
            ((info, pong + b"MSG " + b"x" * 5000, "hold"),
             r"lost {url}: the server's stream is broken: a control line longer than 4096 "
             r"bytes: 'MSG xxx"),
            ((info, pong + b"MSG corvantis.probe 1 1172\r\n" + b"\0" * 100, "close"),
             r"lost {url}: the server closed the connection in the middle of a message$"),
            ((info, pong + b"MSG corvantis.probe 1 3\r\nabcXY", "hold"),
             r"lost {url}: the server's stream is broken: no CRLF after the 3-byte payload"),
            ((b"HTTP/1.1 400 Bad Request\r\n\r\n", b"", "close"),
             r"can't connect to {url}: the server's stream is broken: an unknown line "
             r"'HTTP/1.1 400 Bad Request'$"),
            ((info, pong, "hold"), r"lost {url}: no PONG to 2 PINGs$"),
        ]
        fake = FakeServer([scenario for scenario, _ in table])
        try:
            probe = Probe("--server", fake.url, "--reconnect-min", 0.05, "--reconnect-max", 0.2,
                          "--ping-interval", 0.3, "--seconds", 12)
            at = 0
            for scenario, pattern in table:
                at = probe.wait_for(r"^nats: " + pattern.format(url=re.escape(fake.url)), at)
                at = probe.wait_for(r"^nats: reconnecting in [\d.]+ s$", at)
            lines = probe.finish()
        finally:
            fake.stop()
        counts = probe.counters()
        self.assertGreaterEqual(counts["attempts"], len(table))
        self.assertEqual(counts["protocol_errors"], 3, lines)
        self.assertEqual(counts["server_errors"], 1, lines)

    def test_servers_an_info_names_are_tried_too(self):
        other = FakeServer([(FakeServer.INFO, b"PONG\r\n", "hold")])
        info = (b'INFO {"server_id":"FIRST","connect_urls":["127.0.0.1:%d"]}\r\n' % other.port)
        first = FakeServer([(info, b"-ERR 'Maximum Connections Exceeded'\r\n", "close")])
        try:
            probe = Probe("--server", first.url, "--reconnect-min", 0.05, "--seconds", 3)
            probe.wait_for(r"^nats: connected to %s " % re.escape(other.url))
            lines = probe.finish()
        finally:
            first.stop()
            other.stop()
        self.assertIn("nats: can't connect to %s: the server said: Maximum Connections Exceeded"
                      % first.url, lines)

    def test_stalled_server_never_grows_the_buffer_and_stop_still_ends(self):
        fake = FakeServer([(FakeServer.INFO, b"PONG\r\n", "stall")])
        try:
            probe = Probe("--server", fake.url, "--flood", 1, "--max-buffer", 65536,
                          "--seconds", 4)
            lines = probe.finish(timeout=40)  # Stop() with a write that never ends
        finally:
            fake.stop()
        flood = [re.match(r"flood: (\d+) published, (\d+) refused for a full buffer, at most "
                          r"(\d+) of 65536 bytes buffered$", l) for l in lines]
        flood = [m for m in flood if m]
        self.assertEqual(len(flood), 1, lines)
        published, refused, most = (int(g) for g in flood[0].groups())
        self.assertGreater(refused, 0, lines)
        self.assertLessEqual(most, 65536)
        self.assertGreater(published, 65536 // 1172, lines)
        self.assertFalse(probe.matching(r"lost"), lines)  # a slow server is not a lost one


if __name__ == "__main__":
    harness.main()
