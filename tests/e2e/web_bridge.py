"""corvantis_web.exe under Wine, for the tests and the bench: started on ports it chooses itself
(--port 0 --http-port 0) unless told, its first lines read for the ports, ended by Ctrl+C (SIGINT
reaches the console handler through Wine) and its closing counts read back."""
import os
import re
import select
import signal
import subprocess
import time


def parse_counts(line):
    """The name=value words of a stats or closing line, as ints."""
    return {name: int(value) for name, value in re.findall(r"(\w+)=(\d+)", line)}


class WebBridge:
    def __init__(self, build, *args, port="0", http_port="0", cwd=None, stats=None, env=None,
                 start_timeout=120):
        command = [(env or os.environ).get("WINE", "wine"), os.path.join(build, "corvantis_web.exe")]
        if port is not None:
            command += ["--port", str(port)]
        if http_port is not None:
            command += ["--http-port", str(http_port)]
        command += ["--stats", str(stats if stats is not None else 0)] + list(args)
        self.process = subprocess.Popen(command, cwd=cwd or os.getcwd(), env=env,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
        self.pid = self.process.pid
        self.early = b""  # output read with the banner, and after stop() the rest of it
        first, second = self._banner(start_timeout)
        udp = re.match(r"receiving datagrams on ([\d.]+):(\d+)", first)
        # A replay says what it plays (a line for a capture's destination may follow) instead,
        # a bridge fed by the broker whose datagrams it serves.
        self.replay = re.match(r"replaying (\d+) datagrams", first)
        self.broker = re.match(r"receiving rig (\S+)'s datagrams from", first)
        http = re.search(r"http://([\d.]+):(\d+)/", second)
        if self.replay and not http:
            second += self._line(start_timeout)
            http = re.search(r"http://([\d.]+):(\d+)/", second)
        if not (udp or self.replay or self.broker) or not http:
            self.process.kill()
            out, err = self.process.communicate(timeout=10)
            raise AssertionError("bridge did not start: %r %r %r %r" % (first, second, out, err))
        self.address = udp.group(1) if udp else None
        self.udp_port = int(udp.group(2)) if udp else None
        self.http_port = int(http.group(2))
        self.url = "http://%s:%d/" % (http.group(1), self.http_port)
        self.banner = first + second

    def _lines(self, count, timeout):
        """The first `count` lines, read without waiting past `timeout` (a start that hangs
        fails), each "" that did not come."""
        fd = self.process.stdout.fileno()
        deadline = time.monotonic() + timeout
        while self.early.count(b"\n") < count:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                break
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            self.early += chunk
        return (self.early.decode("latin-1").splitlines(True) + [""] * count)[:count]

    def _banner(self, timeout):
        """The first two lines."""
        first, second = self._lines(2, timeout)
        return first, second

    def _line(self, timeout):
        """The next line after the first two."""
        return self._lines(3, timeout)[2]

    def wait_for_counts(self, predicate, timeout=30):
        """The counts of the first stats line (--stats S) for which predicate(counts) holds,
        read as they come; the last one read when none does within `timeout`."""
        fd = self.process.stdout.fileno()
        deadline = time.monotonic() + timeout
        counts, at = {}, len(self.early)
        while time.monotonic() < deadline:
            if select.select([fd], [], [], 0.1)[0]:
                chunk = os.read(fd, 65536)
                if not chunk:
                    break
                self.early += chunk
            lines = self.early[at:].split(b"\n")
            at += sum(len(line) + 1 for line in lines[:-1])
            for line in lines[:-1]:
                if line.startswith(b"stats:"):
                    counts = parse_counts(line.decode("latin-1"))
                    if predicate(counts):
                        return counts
        return counts

    def wait_for_line(self, pattern, after=0, timeout=30):
        """The index of the first line of output from line `after` on that matches `pattern`
        (a regular expression), read as they come; AssertionError with the output when none
        does within `timeout`."""
        fd = self.process.stdout.fileno()
        deadline = time.monotonic() + timeout
        while True:
            lines = self.early.decode("latin-1").splitlines()
            for i in range(after, len(lines)):
                if re.search(pattern, lines[i]):
                    return i
            left = deadline - time.monotonic()
            if left <= 0 or self.process.poll() is not None:
                raise AssertionError("no line like %r in:\n%s" % (pattern, "\n".join(lines)))
            if select.select([fd], [], [], min(left, 0.1))[0]:
                chunk = os.read(fd, 65536)
                if chunk:
                    self.early += chunk

    def lines(self):
        """The output read so far, as lines."""
        return self.early.decode("latin-1").splitlines()

    def rss_kib(self):
        """The bridge's resident memory, from /proc of its Wine process."""
        with open("/proc/%d/status" % self.pid) as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        raise AssertionError("no VmRSS for %d" % self.pid)

    def cpu_seconds(self):
        """User and system CPU time of the bridge's process so far."""
        with open("/proc/%d/stat" % self.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self, timeout=30):
        """Ctrl+C, then (exit code, all its output, stderr, counts of the closing line)."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGINT)
        try:
            out, err = self.process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            out, err = self.process.communicate(timeout=10)
            raise AssertionError("bridge did not end on Ctrl+C: %r" % out)
        out = (self.early + out).decode("latin-1")
        ended = [line for line in out.splitlines() if line.startswith("ended after")]
        counts = parse_counts(ended[-1]) if ended else {}
        return self.process.returncode, out, err.decode("latin-1"), counts

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.process.poll() is None:
            self.stop()


def wait_until(predicate, timeout=10, step=0.01):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return predicate()
