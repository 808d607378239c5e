"""What the dashboard page's tests and the latency bench share: datagrams built from the record's
field table (the build's record_layout.json, the very table the page decodes with), the bridge
corvantis_web.exe under Wine, Chromium driven by Selenium, and a light WebSocket client that
reads /live as any program may."""
import base64
import itertools
import json
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import time

LINK_TEST_TAG = 9999.0
PLUGIN_TAG = 306.0
PACK = {"float": "f", "int32": "i", "int16": "h", "uint16": "H", "int8": "b", "uint8": "B"}


class RecordLayout:
    def __init__(self, build):
        with open(os.path.join(build, "generated", "record_layout.json"), encoding="utf-8") as f:
            table = json.load(f)
        self.size = table["recordSize"]
        self.fields = {field["name"]: field for field in table["fields"]}

    def record(self, values, length=None):
        """A datagram holding `values` (field name: number, or list of numbers for an array
        field, from element 0), zero everywhere else; the plug-in's tag unless given."""
        data = bytearray(length or self.size)
        values = dict({"sourceTag": PLUGIN_TAG}, **values)
        for name, value in values.items():
            field = self.fields[name]
            elements = value if isinstance(value, (list, tuple)) else [value]
            assert len(elements) <= field["rows"] * field["columns"], name
            for i, element in enumerate(elements):
                struct.pack_into("<" + PACK[field["type"]], data,
                                 field["offset"] + i * field["elementSize"], element)
        return bytes(data)


def free_port(kind=socket.SOCK_STREAM):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def http_answer(port, request, timeout=5):
    """Sends raw request bytes to the bridge and returns what it answers before it closes the
    connection or goes quiet: b"" when it closes without a word."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        try:
            s.sendall(request)
        except OSError:
            pass  # the bridge may close before it has read all of an oversized request
        answer = b""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                break
            except OSError:
                break
            if not chunk:
                break
            answer += chunk
            if b"\r\n\r\n" in answer and b"Content-Length: 0" in answer:
                break
        return answer


def status_of(answer):
    line = answer.split(b"\r\n", 1)[0].decode("latin-1")
    words = line.split()
    return int(words[1]) if len(words) >= 2 and words[0].startswith("HTTP/") else None


class Bridge:
    """One corvantis_web.exe under Wine on loopback ports of the caller's choosing."""

    def __init__(self, build, udp_port=None, http_port=None, cwd=None):
        self.build = build
        self.udp_port = udp_port or free_port(socket.SOCK_DGRAM)
        self.http_port = http_port or free_port()
        self.cwd = cwd or os.getcwd()
        self.process = None
        self.log = None

    @property
    def url(self):
        return "http://127.0.0.1:%d/" % self.http_port

    def start(self, timeout=60):
        self.log = tempfile.TemporaryFile(dir=self.cwd)
        self.process = subprocess.Popen(
            ["wine", os.path.join(self.build, "corvantis_web.exe"), "--port", str(self.udp_port),
             "--http-port", str(self.http_port)],
            cwd=self.cwd, stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise AssertionError("the bridge ended at start: %s" % self.output())
            try:
                if status_of(http_answer(self.http_port, b"GET / HTTP/1.1\r\nHost: x\r\n"
                                         b"Connection: close\r\n\r\n", timeout=2)) == 200:
                    return self
            except OSError:
                pass
            time.sleep(0.1)
        self.stop()
        raise AssertionError("the bridge did not serve its page: %s" % self.output())

    def output(self):
        if not self.log:
            return ""
        self.log.seek(0)
        return self.log.read().decode("latin-1")

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.kill()
            self.process.wait(30)
        self.process = None
        if self.log:
            self.log.close()
            self.log = None

    def send(self, datagram):
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            s.sendto(datagram, ("127.0.0.1", self.udp_port))


class Sender:
    """A socket that sends datagrams to the bridge's UDP port."""

    def __init__(self, port):
        self.port = port
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)

    def send(self, datagram):
        self.socket.sendto(datagram, ("127.0.0.1", self.port))

    def close(self):
        self.socket.close()


class LiveClient:
    """A minimal WebSocket client of /live: the upgrade, then the server's frames (never
    masked), pings answered. Enough for a test; the bridge's own side is Boost.Beast."""

    def __init__(self, port, timeout=10):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.socket.sendall(("GET /live HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nUpgrade: websocket\r\n"
                             "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                             "Sec-WebSocket-Version: 13\r\n\r\n" % (port, key)).encode())
        self.buffer = b""
        while b"\r\n\r\n" not in self.buffer:
            chunk = self.socket.recv(4096)
            if not chunk:
                raise AssertionError("upgrade refused: %r" % self.buffer)
            self.buffer += chunk
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        if status_of(head) != 101:
            raise AssertionError("upgrade refused: %r" % head)

    def _take(self, count):
        while len(self.buffer) < count:
            chunk = self.socket.recv(65536)
            if not chunk:
                raise EOFError("the bridge closed the connection")
            self.buffer += chunk
        taken, self.buffer = self.buffer[:count], self.buffer[count:]
        return taken

    def message(self):
        """The payload of the next data message (ping and other control frames skipped)."""
        while True:
            first, second = self._take(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._take(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._take(8))[0]
            payload = self._take(length)
            opcode = first & 0x0F
            if opcode in (1, 2):
                return payload
            if opcode == 9:  # a ping: answered, as a browser does, or the bridge takes us for idle
                mask = os.urandom(4)
                self.socket.sendall(bytes([0x8A, 0x80 | len(payload)]) + mask +
                                    bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def close(self):
        self.socket.close()


_profiles = itertools.count(1)


def chromium(width=1280, height=800, user_data=None):
    """Debian's Chromium, headless, driven through chromedriver, with a fresh profile in the
    current (scratch) folder: chromium-1, chromium-2, ... emptied for each run."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    profile = user_data or os.path.join(os.getcwd(), "chromium-%d" % next(_profiles))
    shutil.rmtree(profile, ignore_errors=True)
    os.makedirs(profile)
    # Chromium keeps its caches and certificate store under HOME: the profile holds them too.
    env = dict(os.environ, HOME=profile, XDG_CONFIG_HOME=profile, XDG_CACHE_HOME=profile,
               TMPDIR=profile)
    options = webdriver.ChromeOptions()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync",
                     "--user-data-dir=" + profile,
                     "--window-size=%d,%d" % (width, height)):
        options.add_argument(argument)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver", env=env), options=options)
