"""What the dashboard page's tests and the latency bench share: datagrams built from the record's
field table (the build's record_layout.json, the very table the page decodes with), sent to the
bridge's UDP port; raw HTTP requests; Chromium driven by Selenium."""
import atexit
import itertools
import json
import os
import select
import shutil
import socket
import struct
import tempfile
import threading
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


class Sender:
    """A socket that sends datagrams to the bridge's UDP port."""

    def __init__(self, port):
        self.port = port
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)

    def send(self, datagram):
        self.socket.sendto(datagram, ("127.0.0.1", self.port))

    def close(self):
        self.socket.close()


_profiles = itertools.count(1)


def chromium(width=1280, height=800, user_data=None):
    """Debian's Chromium, headless, driven through chromedriver, with a fresh profile in the
    current (scratch) folder: chromium-1, chromium-2, ... emptied for each run.

    Its temporary folder is a fresh one under /tmp, removed when the driver quits (or the
    script ends): Chromium puts a Unix socket there, whose path may not pass 107 bytes, which
    a folder inside a deep checkout would."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    profile = user_data or os.path.join(os.getcwd(), "chromium-%d" % next(_profiles))
    shutil.rmtree(profile, ignore_errors=True)
    os.makedirs(profile)
    temporary = tempfile.mkdtemp(prefix="corvantis-chromium-", dir="/tmp")
    atexit.register(shutil.rmtree, temporary, ignore_errors=True)
    # Chromium keeps its caches and certificate store under HOME: the profile holds them too.
    env = dict(os.environ, HOME=profile, XDG_CONFIG_HOME=profile, XDG_CACHE_HOME=profile,
               TMPDIR=temporary)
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
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver", env=env), options=options)
    quit_driver = driver.quit

    def quit_and_clean():
        try:
            quit_driver()
        finally:
            shutil.rmtree(temporary, ignore_errors=True)
    driver.quit = quit_and_clean
    return driver


class Capture:
    """Two devices on one port (127.0.0.2 and .3), every datagram to either kept in the order
    it came, with its time and destination; written as a classic pcap (Ethernet, IPv4, UDP),
    as tcpdump on the loopback would. The bridge holds 127.0.0.1 on the same port: Linux
    sockets may share it, Wine's may not, so the capture is not a second Wine program."""

    def __init__(self, port):
        self.sockets = []
        for address in ("127.0.0.2", "127.0.0.3"):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
            s.bind((address, port))
            self.sockets.append(s)
        self.frames = []
        self.running = True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while self.running:
            for s in select.select(self.sockets, [], [], 0.1)[0]:
                data, sender = s.recvfrom(65536)
                self.frames.append((time.time(), sender, s.getsockname(), data))

    def stop(self):
        self.running = False
        self.thread.join()
        for s in self.sockets:
            s.close()

    def write_recording(self, path, address):
        """The datagrams to one device in the listener's own format (arrival in s from the
        first, sender, length, bytes)."""
        frames = [f for f in self.frames if f[2][0] == address]
        with open(path, "wb") as f:
            f.write(b"CORVREC1")
            for when, (sip, sport), _, data in frames:
                f.write(struct.pack("<Q4sHHI", int(round((when - frames[0][0]) * 1e6)),
                                    socket.inet_aton(sip), sport, 0, len(data)) + data)

    def write(self, path):
        out = [struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 262144, 1)]
        for when, (sip, sport), (dip, dport), data in self.frames:
            ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 28 + len(data), 0, 0, 128, 17, 0,
                             socket.inet_aton(sip), socket.inet_aton(dip))
            frame = bytes(12) + b"\x08\x00" + ip + struct.pack("!HHHH", sport, dport, 8 + len(data), 0) + data
            out.append(struct.pack("<IIII", int(when), int(when % 1 * 1e6), len(frame), len(frame)) + frame)
        with open(path, "wb") as f:
            f.write(b"".join(out))
