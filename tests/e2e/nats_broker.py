"""A NATS broker for the bridge's tests and bench: Debian's nats-server, run natively on
127.0.0.1 on a free port, with TLS (a certificate authority of its own, made with openssl, and
a server certificate for 127.0.0.1 from it) and two users with passwords, a rig's and an
engineer's; stopped and started again on the same port. Everything it writes stays in the
folder it is given. Beside it a subscriber in plain Python (the client protocol over the ssl
module) that keeps every message of a subject: what any other program would see."""
import json
import os
import shutil
import socket
import ssl
import subprocess
import threading
import time
import urllib.request

NATS_SERVER = shutil.which("nats-server") or "/usr/sbin/nats-server"
USERS = {"rig": "pit-lane-7", "engineer": "box-box-3"}


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_certificates(folder):
    """ca.pem, and server.pem with server-key.pem for IP 127.0.0.1 signed by it."""
    def openssl(*args):
        subprocess.run(["openssl"] + list(args), cwd=folder, check=True,
                       stdin=subprocess.DEVNULL, capture_output=True)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
            "/CN=Corvantis test CA", "-keyout", "ca-key.pem", "-out", "ca.pem",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=keyCertSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1",
            "-keyout", "server-key.pem", "-out", "server.csr")
    with open(os.path.join(folder, "server.ext"), "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca-key.pem",
            "-CAcreateserial", "-days", "2", "-extfile", "server.ext", "-out", "server.pem")


def start_server(config, log, port, timeout=10):
    """Runs nats-server with `config`, logging to `log`; the process, once it listens on
    127.0.0.1:`port`."""
    assert os.path.exists(NATS_SERVER), "no nats-server: run scripts/setup.sh"
    process = subprocess.Popen([NATS_SERVER, "-c", config, "-l", log], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return process
        except OSError:
            assert process.poll() is None, open(log).read()
            time.sleep(0.05)
    process.kill()
    process.wait()
    raise AssertionError("nats-server did not listen on %d" % port)


class Broker:
    """nats-server with TLS and the two users, listening once the constructor returns (on
    `port`, or a free one), with certificates of its own or those of another broker."""

    def __init__(self, folder, port=None, certificates_of=None):
        self.folder = folder
        self.port = port or free_port()
        certificates = certificates_of.certificates if certificates_of else folder
        if not certificates_of:
            make_certificates(folder)
        self.certificates = certificates
        self.ca = os.path.join(certificates, "ca.pem")
        self.config = os.path.join(folder, "nats.conf")
        self.log = os.path.join(folder, "nats.log")
        users = "\n".join("    {user: %s, password: %s}" % item for item in USERS.items())
        self.monitor_port = free_port()
        with open(self.config, "w") as f:
            f.write("listen: 127.0.0.1:%d\nhttp: 127.0.0.1:%d\n"
                    "tls {\n  cert_file: \"%s\"\n  key_file: \"%s\"\n  timeout: 5\n}\n"
                    "authorization {\n  users = [\n%s\n  ]\n}\n"
                    % (self.port, self.monitor_port, os.path.join(certificates, "server.pem"),
                       os.path.join(certificates, "server-key.pem"), users))
        self.process = None
        self.start()

    @property
    def url(self):
        return "tls://127.0.0.1:%d" % self.port

    def credentials(self, user, password=None):
        """A credentials file for `user` (tools/nats/settings.h's format), as a Linux path."""
        path = os.path.join(self.folder, "%s-%s.creds" % (user, "wrong" if password else "right"))
        with open(path, "w") as f:
            f.write("# the broker's user for the tests\nuser %s\npassword %s\n"
                    % (user, password or USERS[user]))
        return path

    def start(self):
        self.process = start_server(self.config, self.log, self.port)

    def monitor(self, path="varz"):
        """A page of the server's monitoring endpoint, as JSON (varz: its totals, in_msgs,
        in_bytes; connz: each connection's)."""
        with urllib.request.urlopen("http://127.0.0.1:%d/%s" % (self.monitor_port, path),
                                    timeout=10) as answer:
            return json.load(answer)

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(timeout=10)


class ProtocolLines:
    """The broker's side of the client protocol as it comes off `self.socket` into
    `self.buffer`: lines that end in CRLF, and payloads of a given length with one after."""

    def _fill(self):
        chunk = self.socket.recv(65536)
        if not chunk:
            raise EOFError("the broker closed the connection")
        self.buffer += chunk

    def _line(self):
        while b"\r\n" not in self.buffer:
            self._fill()
        line, self.buffer = self.buffer.split(b"\r\n", 1)
        return line

    def _bytes(self, n):
        while len(self.buffer) < n + 2:
            self._fill()
        data, self.buffer = self.buffer[:n], self.buffer[n + 2:]
        return data


class Subscriber(ProtocolLines):
    """A plain client of the broker as the engineer's user: every message of `subject`, as
    (subject, headers, payload, time received), kept from when the constructor returns."""

    def __init__(self, broker, subject, user="engineer"):
        raw = socket.create_connection(("127.0.0.1", broker.port), timeout=10)
        self.buffer = b""
        self.socket = raw
        self._line()  # INFO, in the clear: TLS starts after it
        context = ssl.create_default_context(cafile=broker.ca)
        self.socket = context.wrap_socket(raw, server_hostname="127.0.0.1")
        self.buffer = b""
        connect = ('CONNECT {"verbose":false,"pedantic":false,"tls_required":true,'
                   '"headers":true,"user":"%s","pass":"%s","name":"test subscriber"}\r\n'
                   % (user, USERS[user]))
        self.socket.sendall(connect.encode() + b"SUB %s 1\r\nPING\r\n" % subject.encode())
        while self._line() != b"PONG":
            pass
        self.messages = []
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        self.socket.settimeout(0.2)
        while self.running:
            try:
                line = self._line()
            except socket.timeout:
                continue
            except (OSError, EOFError):
                return
            words = line.split()
            if words[0] == b"PING":
                self.socket.sendall(b"PONG\r\n")
            elif words[0] == b"HMSG":
                header_size, total = int(words[-2]), int(words[-1])
                data = self._read_whole(total)
                self.messages.append((words[1].decode(), parse_headers(data[:header_size]),
                                      data[header_size:], time.time()))
            elif words[0] == b"MSG":
                data = self._read_whole(int(words[-1]))
                self.messages.append((words[1].decode(), {}, data, time.time()))

    def _read_whole(self, n):
        while True:
            try:
                return self._bytes(n)
            except socket.timeout:
                continue

    def close(self):
        self.running = False
        self.thread.join(5)
        self.socket.close()


def parse_headers(block):
    """{key: value} of a header block "NATS/1.0\\r\\nKey: Value\\r\\n...\\r\\n\\r\\n"."""
    lines = block.decode("latin-1").split("\r\n")
    assert lines[0].startswith("NATS/1.0"), block
    return dict(line.split(": ", 1) for line in lines[1:] if line)


class Relay:
    """A TCP relay on 127.0.0.1:`port` to the broker, listening from start() on: a client
    pointed at it finds nobody there until then, and its bytes each way are counted as they
    cross (TLS and all, as on the wire)."""

    def __init__(self, broker, port=None):
        self.broker = broker
        self.port = port or free_port()
        self.up = 0    # client to broker
        self.down = 0  # broker to client
        self.listener = None
        self.running = False
        self.lock = threading.Lock()

    @property
    def url(self):
        return "tls://127.0.0.1:%d" % self.port

    def start(self):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", self.port))
        self.listener.listen(8)
        self.listener.settimeout(0.2)
        self.running = True
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while self.running:
            try:
                client, _ = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            server = socket.create_connection(("127.0.0.1", self.broker.port))
            for a, b, up in ((client, server, True), (server, client, False)):
                threading.Thread(target=self._pipe, args=(a, b, up), daemon=True).start()

    def _pipe(self, source, sink, up):
        source.settimeout(0.2)
        while self.running:
            try:
                data = source.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                break
            if not data:
                break
            with self.lock:
                if up:
                    self.up += len(data)
                else:
                    self.down += len(data)
            try:
                sink.sendall(data)
            except OSError:
                break
        for s in (source, sink):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def stop(self):
        self.running = False
        if self.listener:
            self.listener.close()
