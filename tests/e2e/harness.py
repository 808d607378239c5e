"""Shared pieces of the whole-program tests.

Each test script runs with its own scratch drive as working directory (the test bed sets it
up): everything the programs write at the root of the current drive lands there. The MSVC-ABI
host (msvc_host.exe) is driven one command per line; the receiving devices are UDP sockets on
127.0.0.1, 127.0.0.2 and 127.0.0.3 sharing one port.
"""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import threading
import time
import unittest

BUILD = None
HOST_EXE = None
# The 32-bit release build: the same as BUILD but in the 64-bit test lane, whose ctest checks
# the release files statically (they cannot run there).
RELEASE_BUILD = None

# The lane's facts. The build's wine.env names the loader that runs its programs (the 64-bit
# lane calls the 64-bit loader by its path); the release lane is i686, the test lane x64.
WINE = os.environ.get("WINE", "wine")
LANE = os.environ.get("CORVANTIS_LANE", "i686")
POINTER_SIZE = 8 if LANE == "x64" else 4
# The host's address of an object's dispatch table comes before the object's fields.
DISPATCH_SIZE = POINTER_SIZE
# The MSVC-ABI host writes an address as hex digits of its pointer size.
NULL_ADDRESS = "0" * (2 * POINTER_SIZE)
# The PE header's machine of the lane's files.
PE_MACHINE = {"i686": 0x14C, "x64": 0x8664}[LANE]


SKIPPED = 77  # the exit code ctest counts as a skipped test (SKIP_RETURN_CODE)


def main(only_32_bit=None):
    """Parses --build, --host and --release, then runs the script's unittest cases. A script
    whose subject exists only in the 32-bit simulator names it in `only_32_bit`: the 64-bit
    lane skips it, saying why."""
    global BUILD, HOST_EXE, RELEASE_BUILD
    if only_32_bit and LANE != "i686":
        print("skipped in the 64-bit test lane: " + only_32_bit)
        sys.exit(SKIPPED)
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--release")
    args, rest = parser.parse_known_args()
    BUILD = os.path.abspath(args.build)
    HOST_EXE = os.path.abspath(args.host)
    RELEASE_BUILD = os.path.abspath(args.release or args.build)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


def pe_machine(path):
    """The machine field of a PE file's header (0x14c i386, 0x8664 AMD64)."""
    with open(path, "rb") as f:
        header = f.read(4096)
    at = int.from_bytes(header[0x3C:0x40], "little")
    assert header[at:at + 4] == b"PE\0\0", path
    return int.from_bytes(header[at + 4:at + 6], "little")


def dll_path():
    return os.path.join(BUILD, "CorvantisPlugin.dll")


def windows_path(path):
    """A Linux path as the Windows programs see it, through drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def write_host_file(folder, name, data):
    """Writes bytes (a host record for the MSVC-ABI host) into folder; its Windows path."""
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data)
    return windows_path(path)


def scratch(name):
    """An empty folder of this test's own inside the scratch drive, as a Linux path."""
    path = os.path.join(os.getcwd(), name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def release_zip():
    """Makes the release zip with CPack, as a user downloads it, into a scratch folder of its
    own; its path."""
    out = scratch("package")
    run = subprocess.run(["cpack", "--config", os.path.join(RELEASE_BUILD, "CPackConfig.cmake"),
                          "-B", out], cwd=RELEASE_BUILD, capture_output=True, timeout=300)
    assert run.returncode == 0, run
    zips = [name for name in os.listdir(out) if name.endswith(".zip")]
    assert len(zips) == 1, zips
    return os.path.join(out, zips[0])


def reset_drive_root(*names):
    """Removes the given entries at the root of this test's scratch drive (log folders)."""
    for name in names:
        shutil.rmtree(os.path.join(drive_root(), name), ignore_errors=True)


def drive_root():
    return os.environ.get("CORVANTIS_SCRATCH", os.getcwd())


class HostError(Exception):
    pass


class Host:
    """One msvc_host.exe process under Wine, working in `cwd`."""

    def __init__(self, cwd=None, timeout=60):
        self.timeout = timeout
        self.process = subprocess.Popen(
            [WINE, HOST_EXE],
            cwd=cwd or os.getcwd(),
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
        )
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.answer = threading.Condition()
        self.reader.start()

    def _read(self):
        for raw in self.process.stdout:
            with self.answer:
                self.lines.append(raw.decode("latin-1").rstrip("\r\n"))
                self.answer.notify_all()
        with self.answer:
            self.lines.append(None)
            self.answer.notify_all()

    def command(self, text, timeout=None):
        """Sends one command and returns its answer lines (without the closing "end")."""
        self.process.stdin.write((text + "\n").encode("latin-1"))
        self.process.stdin.flush()
        deadline = time.monotonic() + (timeout or self.timeout)
        answer = []
        with self.answer:
            while True:
                while not self.lines:
                    left = deadline - time.monotonic()
                    if left <= 0:
                        raise HostError("no answer to %r" % text)
                    self.answer.wait(left)
                line = self.lines.pop(0)
                if line is None:
                    raise HostError("host ended during %r (exit %s)" % (text, self.process.wait()))
                if line == "end":
                    return answer
                answer.append(line)

    def one(self, text, timeout=None):
        """Sends one command whose answer is a single line, and returns that line."""
        answer = self.command(text, timeout)
        if len(answer) != 1:
            raise HostError("%r answered %r" % (text, answer))
        return answer[0]

    def value(self, text, timeout=None):
        """The second word of a one-line answer: "result 1" gives "1"."""
        return self.one(text, timeout).split(" ", 1)[1]

    def load(self):
        answer = self.one("load " + windows_path(dll_path()))
        if answer != "ok":
            raise HostError("load: " + answer)
        self.one("info 0")

    def create(self):
        """Creates a plug-in object through the info object and returns its id."""
        words = self.one("create").split()
        if words[1] == "null":
            raise HostError("create returned null")
        return int(words[1])

    def close(self, exit_code=0):
        """Asks the host to exit and returns its exit code."""
        if self.process.poll() is None:
            try:
                self.process.stdin.write(b"exit\n")
                self.process.stdin.flush()
            except OSError:
                pass
        try:
            code = self.process.wait(self.timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            code = self.process.wait()
        self.reader.join(self.timeout)
        for stream in (self.process.stdin, self.process.stdout):
            try:
                stream.close()
            except OSError:
                pass
        return code

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


LOOPBACK_DEVICES = ("127.0.0.1", "127.0.0.2", "127.0.0.3")


class Receivers:
    """UDP receivers on 127.0.0.1, .2 and .3, all on one port, each collecting
    (arrival time, bytes) until stopped. They never run longer than `limit` seconds."""

    def __init__(self, limit=120):
        self.sockets = self._bind_all()
        self.port = self.sockets[0].getsockname()[1]
        self.received = {address: [] for address in LOOPBACK_DEVICES}
        self.lock = threading.Lock()
        self.stopping = False
        self.deadline = time.monotonic() + limit
        self.threads = [
            threading.Thread(target=self._collect, args=(s, a), daemon=True)
            for s, a in zip(self.sockets, LOOPBACK_DEVICES)
        ]
        for thread in self.threads:
            thread.start()

    @staticmethod
    def _bind_all():
        for _ in range(50):
            sockets = []
            try:
                first = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                first.bind((LOOPBACK_DEVICES[0], 0))
                sockets.append(first)
                port = first.getsockname()[1]
                for address in LOOPBACK_DEVICES[1:]:
                    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                    sockets.append(s)
                    s.bind((address, port))
                for s in sockets:
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 1 << 22)
                    s.settimeout(0.1)
                return sockets
            except OSError:
                for s in sockets:
                    s.close()
        raise OSError("no UDP port free on all three loopback addresses")

    def _collect(self, sock, address):
        while not self.stopping and time.monotonic() < self.deadline:
            try:
                data = sock.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            with self.lock:
                self.received[address].append((time.monotonic(), data))

    def datagrams(self, address="127.0.0.1"):
        """The bytes received so far at one device, in arrival order."""
        with self.lock:
            return [data for _, data in self.received[address]]

    def arrivals(self, address="127.0.0.1"):
        with self.lock:
            return list(self.received[address])

    def clear(self):
        with self.lock:
            for address in self.received:
                self.received[address] = []

    def wait_for(self, count, address="127.0.0.1", timeout=10):
        """Waits until `count` datagrams have arrived at `address` (or the timeout passes)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if len(self.datagrams(address)) >= count:
                return True
            time.sleep(0.01)
        return False

    def stop(self):
        self.stopping = True
        for thread in self.threads:
            thread.join(1)
        for s in self.sockets:
            s.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def write_preferences(folder, ips=("127.0.0.1",), port=None, extended=False, second=None,
                      third=None, extra=""):
    """Writes a preferences.ini into `folder`: every value closed by ';'."""
    lines = []
    for key, ip in zip(("Android_IP1", "Android_IP2", "Android_IP3"), ips):
        if ip is not None:
            lines.append("%s=%s;" % (key, ip))
    if port is not None:
        lines.append("Android_Port=%s;" % port)
    lines.append("Extended_Buffer_Size=%s;" % ("true" if extended else "false"))
    if second is not None:
        lines.append("Enable_second_display=%s;" % ("true" if second else "false"))
    if third is not None:
        lines.append("Enable_third_display=%s;" % ("true" if third else "false"))
    text = "\r\n".join(lines) + "\r\n" + extra
    with open(os.path.join(folder, "preferences.ini"), "w", newline="") as f:
        f.write(text)
