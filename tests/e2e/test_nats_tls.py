"""NATS over TLS from Windows' own Schannel, through the client's TLS session
(tools/nats/tls_session.h), against Debian's nats-server on loopback. tls_probe
(tests/tls_probe) connects as the client does: TCP, the plain INFO line, the handshake, then
CONNECT, a message to itself of three TLS records, PING. Its last line says "ok: ..." or
"error: ..." in the words a user would read.

The certificates are made here with openssl: a test CA and servers' certificates it signed
for an address, for other addresses and for DNS names, and a self-signed one as people make
for a quick test. Wine's SSL policy matches no iPAddress entry and takes a DNS entry or common
name reading "127.0.0.1" for the address, so the address cases hold the session's own check
to the right answer both ways.
"""
import os
import re
import socket
import subprocess
import threading
import unittest

import harness

RUN_TIMEOUT = 60  # s; the probe ends by itself (its reads wait 5 s at most)

# name, openssl req arguments (the CA signs all but "self-signed")
CERTIFICATES = [
    ("address", ["-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"]),
    ("other-address", ["-subj", "/CN=127.0.0.2", "-addext", "subjectAltName=IP:127.0.0.2"]),
    ("localhost", ["-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"]),
    ("address-as-dns", ["-subj", "/CN=broker", "-addext", "subjectAltName=DNS:127.0.0.1"]),
    ("address-as-cn", ["-subj", "/CN=127.0.0.1"]),
    ("self-signed", ["-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"]),
]

NOT_TLS = "the broker did not answer in TLS"

# name, the server's certificate, the CA file (None: Windows' roots), more of the probe's
# arguments (--name: the name connected to, 127.0.0.1 unless given), its last line (a pattern)
CASES = [
    ("address, test CA", "address", "ca", [],
     r"ok: PONG, and 40000 bytes came back intact; close_notify sent$"),
    ("address, a byte at a time", "address", "ca", ["--piece", "1"], r"ok: PONG, and 40000"),
    ("self-signed as its own CA", "self-signed", "self-signed", [], r"ok: PONG"),
    ("DNS name through Windows' policy", "localhost", "ca", ["--name", "localhost"], r"ok: PONG"),
    ("certificate for a DNS name", "localhost", "ca", [],
     r"error: the broker's certificate is for localhost, not 127\.0\.0\.1$"),
    ("certificate for another address", "other-address", "ca", [],
     r"error: the broker's certificate is for 127\.0\.0\.2, not 127\.0\.0\.1$"),
    ("address as a DNS entry", "address-as-dns", "ca", [],
     r"error: the broker's certificate names 127\.0\.0\.1 only as a DNS name or common name, "
     r"not as an IP address \(subjectAltName IP:127\.0\.0\.1\)$"),
    ("address as the common name", "address-as-cn", "ca", [],
     r"error: the broker's certificate names 127\.0\.0\.1 only as a DNS name or common name"),
    ("address certificate, DNS name wanted", "address", "ca", ["--name", "localhost"],
     r"error: the broker's certificate is for 127\.0\.0\.1, not localhost$"),
    ("self-signed without a CA file", "self-signed", None, [],
     r"error: the broker's certificate is not trusted: its chain ends at \"127\.0\.0\.1\", "
     r"which is not one of Windows' trusted roots \(give the broker's CA with --nats-ca\)$"),
    ("test CA's certificate without a CA file", "address", None, [],
     r"error: the broker's certificate is not trusted: its chain does not reach a root "
     r"\(an issuer is missing\)$"),
    ("test CA's certificate against another CA", "address", "self-signed", [],
     r"error: the broker's certificate is not trusted: its chain ends at \"127\.0\.0\.1\", "
     r"which is not a certificate of the CA file$"),
]

def openssl(*args):
    run = subprocess.run(["openssl", *args], capture_output=True, timeout=60)
    assert run.returncode == 0, run.stderr.decode()


def make_certificates(folder):
    """The test CA and every certificate of CERTIFICATES, as NAME.pem and NAME.key."""
    def path(name, kind):
        return os.path.join(folder, name + "." + kind)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
            "-subj", "/CN=Corvantis test CA", "-keyout", path("ca", "key"),
            "-out", path("ca", "pem"))
    for name, request in CERTIFICATES:
        if name == "self-signed":
            openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", *request,
                    "-keyout", path(name, "key"), "-out", path(name, "pem"))
        else:
            openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", *request,
                    "-CA", path("ca", "pem"), "-CAkey", path("ca", "key"),
                    "-keyout", path(name, "key"), "-out", path(name, "pem"))


class NatsServer:
    """nats-server on 127.0.0.1 at a port it picks, with TLS when given a certificate."""

    def __init__(self, folder, certificate=None):
        config = os.path.join(folder, "nats-%s.conf" % (certificate or "plain"))
        with open(config, "w") as f:
            f.write("host: 127.0.0.1\nport: -1\n")
            if certificate:
                # One setting a line: nats-server's parser refuses "{ a: 1 b: 2 }".
                f.write("tls {\n  cert_file: \"%s\"\n  key_file: \"%s\"\n}\n" % (
                    os.path.join(folder, certificate + ".pem"),
                    os.path.join(folder, certificate + ".key")))
        self.process = subprocess.Popen(["nats-server", "-c", config], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self.port = None
        for raw in self.process.stderr:
            found = re.search(rb"Listening for client connections on 127\.0\.0\.1:(\d+)", raw)
            if found:
                self.port = int(found.group(1))
                break
        assert self.port, "nats-server did not start (exit %s)" % self.process.poll()
        # Its log goes on; read to the end so that the server never waits on a full pipe.
        self.drain = threading.Thread(target=self.process.stderr.read, daemon=True)
        self.drain.start()

    def stop(self):
        self.process.terminate()
        self.process.wait(30)
        self.drain.join(30)
        self.process.stderr.close()


class NotTlsServer:
    """A server that sends a NATS INFO line, then, to the ClientHello, `answer`, and keeps the
    connection open: the probe must end on what it got, not on a close."""

    def __init__(self, answer):
        self.answer = answer
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        connection, _ = self.listener.accept()
        with connection:
            connection.sendall(b'INFO {"server_id":"fake","tls_required":true}\r\n')
            connection.settimeout(RUN_TIMEOUT)
            if connection.recv(4096):
                connection.sendall(self.answer)
            while connection.recv(4096):
                pass

    def stop(self):
        self.listener.close()
        self.thread.join(RUN_TIMEOUT)


def probe_path():
    return os.path.join(harness.BUILD, "tests", "tls_probe", "tls_probe.exe")


def run_probe(port, ca_file=None, arguments=()):
    """The probe's output lines and exit code."""
    command = [harness.WINE, probe_path(), "127.0.0.1", str(port), *arguments]
    if ca_file:
        command += ["--nats-ca", harness.windows_path(ca_file)]
    run = subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True,
                         timeout=RUN_TIMEOUT)
    return run.stdout.decode("utf-8", "replace").splitlines(), run.returncode

class NatsTlsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = harness.scratch("nats-tls")
        make_certificates(cls.folder)
        cls.servers = {}

    @classmethod
    def tearDownClass(cls):
        for server in cls.servers.values():
            server.stop()

    def server(self, certificate):
        if certificate not in self.servers:
            self.servers[certificate] = NatsServer(self.folder, certificate)
        return self.servers[certificate]

    def pem(self, name):
        return os.path.join(self.folder, name + ".pem") if name else None

    def assert_last_line(self, lines, code, pattern):
        self.assertTrue(lines, "the probe printed nothing")
        self.assertRegex(lines[-1], pattern, "\n".join(lines))
        self.assertEqual(code, 0 if lines[-1].startswith("ok:") else 1, "\n".join(lines))

    def test_certificates(self):
        for case, certificate, ca, arguments, pattern in CASES:
            with self.subTest(case):
                lines, code = run_probe(self.server(certificate).port, self.pem(ca), arguments)
                self.assert_last_line(lines, code, pattern)

    def test_server_without_tls(self):
        # A broker with TLS off: it reads the ClientHello as a protocol line it does not know.
        lines, code = run_probe(self.server(None).port, self.pem("ca"))
        self.assert_last_line(lines, code,
                              r"error: %s \(it sent \"-ERR 'Unknown Protocol" % NOT_TLS)

    def test_answers_that_are_not_tls(self):
        cases = [
            ("a text line", b"-ERR 'garbage'\r\n",
             r"error: %s \(it sent \"-ERR 'garbage'\.\.\"\)$" % NOT_TLS),
            ("binary", b"\x00\x01\x02\x03\xff", r"error: %s \(it sent \"\.\.\.\.\.\"\)$" % NOT_TLS),
            ("a record header, then no TLS version", b"\x16hello",
             r"error: %s \(it sent \"\.hello\"\)$" % NOT_TLS),
            ("a TLS alert: handshake failure", b"\x15\x03\x03\x00\x02\x02\x28",
             r"error: the broker refused the TLS handshake \(alert 40, handshake_failure\)$"),
            ("an empty ServerHello", b"\x16\x03\x03\x00\x04\x02\x00\x00\x00",
             r"error: the TLS handshake with the broker failed \(0x8009[0-9A-F]{4}"),
        ]
        for case, answer, pattern in cases:
            with self.subTest(case):
                server = NotTlsServer(answer)
                try:
                    lines, code = run_probe(server.port, self.pem("ca"))
                finally:
                    server.stop()
                self.assert_last_line(lines, code, pattern)

    def test_ca_file_errors(self):
        with open(self.pem("ca")) as f:
            ca = f.read()
        with open(os.path.join(self.folder, "ca.key")) as f:
            key = f.read()
        not_a_certificate = ("-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n"
                             "-----END CERTIFICATE-----\n")
        cases = [
            ("missing", None, r"error: cannot read the CA file .*missing\.pem$"),
            ("a key, no certificate", key,
             r"error: the CA file .*\.pem holds no certificate \(no \"-----BEGIN CERTIFICATE"),
            ("a block that is no certificate", ca + not_a_certificate,
             r"error: the CA file .*\.pem: certificate 2 is not one \(0x[0-9A-F]{8}\)$"),
            ("a block without its end", ca[:300],
             r"error: the CA file .*\.pem: certificate 1 has no \"-----END CERTIFICATE-----\"$"),
        ]
        port = self.server("address").port
        for number, (case, text, pattern) in enumerate(cases):
            with self.subTest(case):
                path = os.path.join(self.folder, "missing.pem" if text is None
                                    else "ca-file-%d.pem" % number)
                if text is not None:
                    with open(path, "w") as f:
                        f.write(text)
                lines, code = run_probe(port, path)
                self.assert_last_line(lines, code, pattern)

if __name__ == "__main__":
    harness.main()
