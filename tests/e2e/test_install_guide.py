"""The install guide (docs/install.md, INSTALL.txt in the zip) against the programs it describes.

Its examples run as written in the folder unzipped from the release zip, with their LAN
addresses and ports moved to loopback ones, its commands typed into cmd: both quick starts
reach their device, the link test shows exactly what the guide shows, the plug-in reaches the
listener as its third device, the desk commands and the web recipe work, the batch file starts
the bridge with the port of the file it names. The commands are also written so that
PowerShell runs them as they stand (checked by its rules: there is no PowerShell here). The traps the guide
warns of (a byte-order mark, UTF-16, a hidden .txt) do what it says. The log messages, the
places searched and the options it names are those of the code."""
import glob
import os
import re
import shutil
import signal
import socket
import subprocess
import time
import unittest
import urllib.request
import zipfile

import harness

SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
GUIDE = os.path.join(SOURCE, "docs", "install.md")
TIMEOUT = 120
DEVICES = ("127.0.1.21", "127.0.1.22", "127.0.1.23")  # where the guide's 192.168.1.N go
PROGRAMS = ("CorvantisPlugin.dll", "corvantis_com_test.exe", "corvantis_listen.exe",
            "corvantis_simhost.exe", "corvantis_web.exe")
FRAME = re.compile(rb"[\xc9\xc8]\xcd{68}[\xbb\xbc]")  # the link test's double-line rules
# What PowerShell or cmd would read as more than a plain word: variables ($x, %x%), splatting,
# script blocks, sub-expressions, statement ends, pipes, redirection, arrays (a,b), quotes and
# comments.
SHELL_SPECIAL = set("$@`{}()[];&|<>,%\"'#")


def guide_text():
    with open(GUIDE, encoding="utf-8") as f:
        return f.read()


def examples():
    """The code block after each "<!-- example: NAME -->" line, as its lines."""
    found = {}
    for name, block in re.findall(r"^<!-- example: ([\w-]+) -->\n\n((?:    .*\n|\n)+)",
                                  guide_text(), re.M):
        found[name] = [line[4:] for line in block.rstrip("\n").split("\n")]
    return found


def table(heading):
    """The first cells of the table that follows `heading` (a line of the guide)."""
    text = guide_text()
    rest = text[text.index(heading):]
    rows = re.search(r"^\|.*\|\n\|---.*\n((?:\|.*\n)+)", rest, re.M).group(1)
    return [re.match(r"\| `?([^|`]+?)`? \|", row).group(1) for row in rows.splitlines()]


def c_strings(path):
    """The string literals of a C++ file, escapes read."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    return [bytes(s, "latin-1").decode("unicode_escape") for s in re.findall(r'"((?:[^"\\]|\\.)*)"', text)]


def free_port(kind=socket.SOCK_DGRAM, addresses=("127.0.0.1",)):
    """A port free on every one of the addresses, with the sockets that hold it (close them to
    hand the port on)."""
    for _ in range(50):
        held = []
        try:
            for address in addresses:
                s = socket.socket(socket.AF_INET, kind)
                held.append(s)
                s.bind((address, held[0].getsockname()[1] if len(held) > 1 else 0))
            return held[0].getsockname()[1], held
        except OSError:
            for s in held:
                s.close()
    raise OSError("no free port")


class Moved:
    """The guide's LAN addresses and ports moved to loopback ones: the devices 192.168.1.N to
    127.0.1.N (apart from this PC's 127.0.0.1), 0.0.0.0 to 127.0.0.1, the datagrams' port 880
    and the page's ports 8080 and 8081 to free ones."""

    def __init__(self):
        # Free on this PC's 127.0.0.1 too, where the listener or the bridge takes it.
        self.udp, held = free_port(addresses=DEVICES + ("127.0.0.1",))
        held.pop().close()
        self.devices = held
        for s in self.devices:
            s.settimeout(0.05)
        self.http = {}
        for port in ("8080", "8081"):
            self.http[port], held = free_port(socket.SOCK_STREAM)
            held[0].close()

    def text(self, text):
        text = re.sub(r"\b192\.168\.1\.(\d+)\b", r"127.0.1.\1", text)
        text = text.replace("0.0.0.0", "127.0.0.1")
        text = re.sub(r"\b880\b", str(self.udp), text)
        return re.sub(r"\b(8080|8081)\b", lambda m: str(self.http[m.group(1)]), text)

    def command(self, line):
        """A command line of the guide as cmd runs it, typed in the program's folder; the
        page's port, when it takes the default, moved too."""
        words = self.text(line).split()
        if words[0] == ".\\corvantis_web.exe" and "--http-port" not in words:
            words += ["--http-port", str(self.http["8080"])]
        return ["cmd", "/c"] + words

    def received(self, address):
        """The datagrams that have come to one of the moved devices."""
        device = self.devices[DEVICES.index(address)]
        got = []
        while True:
            try:
                got.append(device.recv(2048))
            except socket.timeout:
                return got

    def close(self):
        for s in self.devices:
            s.close()


def write_preferences(folder, lines, encode=lambda text: text.encode("ascii"),
                      name="preferences.ini"):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(encode("\r\n".join(lines) + "\r\n"))


def edit_preferences(path, lines):
    """The zip's preferences.ini with the guide's lines put in place of those of their keys, as
    the quick start has it edited."""
    with open(path, "rb") as f:
        text = f.read().decode("ascii")
    for line in lines:
        key = line.split("=")[0]
        text, found = re.subn(r"(?m)^%s=.*$" % key, lambda m: line, text)
        assert found == 1, key
    with open(path, "wb") as f:
        f.write(text.encode("ascii"))


def console(data):
    """A program's console bytes as text lines, the link test's frame as the guide draws it."""
    return [line.rstrip() for line in
            FRAME.sub(b"=" * 70, data).decode("latin-1").replace("\r\n", "\n").rstrip("\n").split("\n")]


def plugin_datagrams(listener_output):
    """The plug-in's datagrams in the listener's closing counts."""
    return int(re.findall(rb"^  plug-in (\d+), before first update", listener_output, re.M)[-1])


def wine(args, cwd, **kwargs):
    return subprocess.Popen([harness.WINE] + args, cwd=cwd, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, start_new_session=True, **kwargs)


def interrupt(process, stdin=None):
    """Ctrl+C to a program and everything it started (Wine hands SIGINT to their consoles)."""
    os.killpg(process.pid, signal.SIGINT)
    try:
        return process.communicate(stdin, timeout=30)
    except subprocess.TimeoutExpired:
        os.killpg(process.pid, signal.SIGKILL)
        raise AssertionError("did not end on Ctrl+C: %r" % (process.communicate(),))


def read_until(process, pattern, timeout=60):
    """Reads a program's stdout until a line matches; what it read."""
    seen = b""
    deadline = time.monotonic() + timeout
    fd = process.stdout.fileno()
    os.set_blocking(fd, False)
    while not re.search(pattern, seen) and time.monotonic() < deadline:
        try:
            chunk = os.read(fd, 4096)
        except BlockingIOError:
            time.sleep(0.05)
            continue
        if not chunk:
            break
        seen += chunk
    os.set_blocking(fd, True)
    if not re.search(pattern, seen):
        raise AssertionError("%r never came: %r" % (pattern, seen))
    return seen


class InstallGuide(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.zip_path = harness.release_zip()
        cls.examples = examples()

    def unzip(self, into):
        """The zip's folder unzipped into a folder; its path."""
        with zipfile.ZipFile(self.zip_path) as z:
            z.extractall(into)
            top, = {name.split("/")[0] for name in z.namelist()}
        folder = os.path.join(into, top)
        # The 64-bit test lane runs the guide with its own programs in the zip's place: its
        # kernel may run no 32-bit code. The zip's texts and layout are the release's.
        if harness.BUILD != harness.RELEASE_BUILD:
            for name in PROGRAMS:
                shutil.copy(os.path.join(harness.BUILD, name), folder)
        return folder

    def setUp(self):
        # The guide's layout: rFactor\Plugins, and the zip's folder beside it, whose plug-in,
        # link test and preferences.ini are moved into Plugins.
        self.rfactor = harness.scratch("rFactor")
        self.plugins = os.path.join(self.rfactor, "Plugins")
        os.makedirs(self.plugins)
        self.folder = self.unzip(self.rfactor)
        for name in ("CorvantisPlugin.dll", "corvantis_com_test.exe", "preferences.ini"):
            shutil.move(os.path.join(self.folder, name), self.plugins)
        self.moved = Moved()
        self.addCleanup(self.moved.close)
        harness.reset_drive_root("ri1_plugins_out", "rurorododeru_log")

    def example(self, name):
        return [self.moved.text(line) for line in self.examples[name]]

    def drive(self, seconds="3"):
        """rFactor's part, played by the simulated host from the rFactor folder with the plug-in
        in Plugins: the plug-in reads Plugins\\preferences.ini, as in the simulator."""
        return subprocess.run([harness.WINE, os.path.join(self.folder, "corvantis_simhost.exe"), "--dll",
                               "Plugins\\CorvantisPlugin.dll", "--seconds", seconds],
                              cwd=self.rfactor, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=TIMEOUT)

    def test_the_quick_start_with_an_app_reaches_the_phone(self):
        edit_preferences(os.path.join(self.plugins, "preferences.ini"),
                         self.example("quick-app-preferences"))
        run = subprocess.run([harness.WINE, "corvantis_com_test.exe"], cwd=self.plugins,
                             input=b"\n", capture_output=True, timeout=TIMEOUT)
        self.assertEqual(run.returncode, 0, run)
        time.sleep(0.3)
        self.assertEqual(self.moved.received("127.0.1.21"), [b"\x00\x3c\x1c\x46" + bytes(508)])
        drove = self.drive("2")
        self.assertEqual((drove.returncode, drove.stderr), (0, b""), drove)
        time.sleep(0.3)
        got = self.moved.received("127.0.1.21")
        self.assertTrue(got and all(len(d) == 1172 for d in got), len(got))
        self.assertEqual(self.moved.received("127.0.1.22") + self.moved.received("127.0.1.23"), [])

    def test_the_quick_start_with_a_browser_reaches_the_page(self):
        edit_preferences(os.path.join(self.plugins, "preferences.ini"),
                         self.example("quick-browser-preferences"))
        # The batch file as double-clicked, its page on this PC only and on a free port.
        name = "Corvantis web dashboard.bat"
        with open(os.path.join(self.folder, name), "rb") as f:
            script = f.read()
        with open(os.path.join(self.folder, name), "wb") as f:
            f.write(script.replace(b"--bind 0.0.0.0", b"--bind 127.0.0.1 --http-port 0"))
        batch = wine(["cmd", "/c", name], self.folder, stdin=subprocess.PIPE)
        seen = read_until(batch, rb"Ctrl\+C ends it").decode("latin-1")
        self.assertIn("receiving datagrams on 127.0.0.1:%d\r\n" % self.moved.udp, seen)
        page = re.search(r"open (http://127\.0\.0\.1:\d+/)", seen).group(1)
        with urllib.request.urlopen(page, timeout=30) as answer:
            self.assertEqual(answer.status, 200)
        drove = self.drive("2")
        out, err = interrupt(batch, b"y\r\n")
        self.assertEqual((drove.returncode, drove.stderr), (0, b""), drove)
        received = re.search(rb"ended after .* datagrams=(\d+)", out)
        self.assertTrue(received and int(received.group(1)) > 0, out)

    def test_the_commands_are_typed_alike_in_cmd_and_powershell(self):
        commands = {name: lines for name, lines in self.examples.items()
                    if name.endswith(("-command", "-commands"))}
        self.assertTrue(commands)
        for name, lines in commands.items():
            for line in lines:
                with self.subTest(example=name, line=line):
                    program = line.split()[0]
                    # PowerShell starts a program of the current folder only by its path.
                    self.assertTrue(program.startswith(".\\"), line)
                    self.assertIn(program[2:], PROGRAMS)
                    self.assertFalse(SHELL_SPECIAL & set(line), line)
        # The commands in the guide's sentences too.
        bare = re.findall(r"(?<!\.\\)\bcorvantis_\w+\.exe --", re.sub(r"\s+", " ", guide_text()))
        self.assertEqual(bare, [])

    def test_the_link_test_shows_what_the_guide_shows(self):
        banner = self.example("link-test-output")[:7]
        bom = lambda text: b"\xef\xbb\xbf" + text.encode("ascii")
        # (case, preferences example, how it is saved, its name, what the link test shows
        # after its banner, the moved devices that get the test datagram)
        cases = [
            ("phone and tablet", "preferences", None, "preferences.ini",
             self.example("link-test-output")[7:], {"127.0.1.21", "127.0.1.22"}),
            ("first address unclosed", "link-test-unclosed-preferences", None, "preferences.ini",
             self.example("link-test-unclosed-output"), {"127.0.1.21"}),
            ("UTF-8 with BOM, a comment first", "preferences", bom, "preferences.ini",
             self.example("link-test-output")[7:], {"127.0.1.21", "127.0.1.22"}),
            ("UTF-8 with BOM, a setting first", "listener-preferences", bom, "preferences.ini",
             ["Preferences.ini loaded ...", "Android IP1 =", "Android IP2 = 127.0.1.22",
              "Android Port = %d" % self.moved.udp, "Extended Buffer Size ="], set()),
            ("Unicode", "preferences", lambda text: text.encode("utf-16"), "preferences.ini",
             ["Preferences.ini loaded ...", "Android IP1 =", "Android IP2 =", "Android Port =",
              "Extended Buffer Size ="], set()),
            ("hidden .txt", "preferences", None, "preferences.ini.txt",
             ["Preferences.ini not found."], set()),
        ]
        for case, preferences, encode, name, shown, devices in cases:
            with self.subTest(case=case):
                for old in glob.glob(os.path.join(self.plugins, "preferences.ini*")):
                    os.remove(old)
                write_preferences(self.plugins, self.example(preferences),
                                  encode or (lambda text: text.encode("ascii")), name)
                run = subprocess.run([harness.WINE, "corvantis_com_test.exe"], cwd=self.plugins,
                                     input=b"\n", capture_output=True, timeout=TIMEOUT)
                self.assertEqual(run.returncode, 0, run)
                self.assertEqual(console(run.stdout), banner + shown)
                time.sleep(0.3)
                for address in DEVICES:
                    got = self.moved.received(address)
                    want = [b"\x00\x3c\x1c\x46" + bytes(508)] if address in devices else []
                    self.assertEqual(got, want, address)

    def test_the_plugin_reaches_the_listener_as_its_third_device(self):
        write_preferences(self.plugins, self.example("listener-preferences"))
        command, = self.examples["listener-command"]
        listener = wine(self.moved.command(command), self.folder, stdin=subprocess.DEVNULL)
        read_until(listener, rb"listening on")
        drove = self.drive()
        out, err = interrupt(listener)
        self.assertEqual((drove.returncode, drove.stderr), (0, b""), drove)
        self.assertGreater(plugin_datagrams(out), 0, out[-400:])
        # Its closing lines as the guide shows them, numbers and sender apart.
        shown = "\n".join(re.escape(line) for line in self.examples["listener-output"])
        shown = re.sub(r"\d+(?:\\\.\d+)*(?::\d+)?", lambda m: r"[\d.:]+", shown)
        self.assertRegex(out.decode("latin-1").replace("\r\n", "\n"), r"(?m)%s$" % shown)
        for phone in ("127.0.1.21", "127.0.1.22"):
            self.assertTrue(self.moved.received(phone), phone)

    def test_the_desk_commands_run_as_written(self):
        # In a second copy, in Documents, whose own preferences.ini the desk example sets.
        desk = self.unzip(harness.scratch("Documents"))
        write_preferences(desk, self.example("desk-preferences"))
        listen, simhost = (self.moved.command(line) for line in self.examples["desk-commands"])
        listener = wine(listen, desk, stdin=subprocess.DEVNULL)
        read_until(listener, rb"listening on")
        race = subprocess.run([harness.WINE] + simhost, cwd=desk, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=TIMEOUT)
        out, err = interrupt(listener)
        self.assertEqual((race.returncode, race.stderr), (0, b""), race)
        self.assertIn(b"for 30.0 s", race.stdout)
        self.assertGreater(plugin_datagrams(out), 0, out[-400:])

    def test_the_web_recipe_serves_the_page_and_gets_the_datagrams(self):
        write_preferences(self.plugins, self.example("web-preferences"))
        shown = self.example("web-output")
        for name in ("web-command", "web-other-port-command"):
            with self.subTest(command=name):
                command, = self.examples[name]
                words = self.moved.command(command)
                bridge = wine(words, self.folder, stdin=subprocess.DEVNULL)
                seen = read_until(bridge, rb"Ctrl\+C ends it").decode("latin-1").splitlines()
                self.assertEqual(seen[0], shown[0])
                self.assertEqual(seen[-1], shown[-1])
                http = words[words.index("--http-port") + 1]
                self.assertIn("open http://127.0.0.1:%s/ in a browser" % http, seen[1])
                with urllib.request.urlopen("http://127.0.0.1:%s/" % http, timeout=30) as page:
                    self.assertEqual(page.status, 200)
                drove = self.drive("2")
                out, err = interrupt(bridge)
                self.assertEqual((drove.returncode, drove.stderr), (0, b""), drove)
                forwarded = re.search(rb"ended after .* datagrams=(\d+)", out)
                self.assertTrue(forwarded and int(forwarded.group(1)) > 0, out)
                self.assertTrue(self.moved.received("127.0.1.21"))

    def test_a_taken_page_port_ends_the_bridge_as_the_guide_shows(self):
        shown, = [line for line in guide_text().splitlines() if "HTTP bind to" in line]
        pattern = re.escape(self.moved.text(shown.strip())).replace(r"\.\.\.", ".*")
        command, = self.examples["web-command"]
        taken = socket.socket()
        self.addCleanup(taken.close)
        taken.bind(("127.0.0.1", self.moved.http["8080"]))
        taken.listen()
        run = subprocess.run([harness.WINE] + self.moved.command(command), cwd=self.folder,
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
        self.assertEqual(run.returncode, 3, run)
        self.assertRegex(run.stderr.decode("latin-1").strip(), "^%s$" % pattern)

    def test_the_batch_file_starts_the_bridge_with_the_port_it_says(self):
        name = "Corvantis web dashboard.bat"
        with open(os.path.join(self.folder, name), "rb") as f:
            script = f.read()
        self.assertIn(b"--bind 0.0.0.0", script)
        with open(os.path.join(self.folder, name), "wb") as f:
            f.write(script.replace(b"--bind 0.0.0.0", b"--bind 127.0.0.1 --http-port 0"))
        own = os.path.join(self.folder, "preferences.ini")
        plugins = os.path.join(self.plugins, "preferences.ini")
        other, held = free_port()
        held[0].close()
        # (case, the Plugins file's port line, the own file's, which file it names, whether
        # the bridge runs)
        cases = [
            ("the plug-in's file", "Android_Port=%d;" % self.moved.udp, "Android_Port=%d;" % other,
             plugins, True),
            ("its own file", None, "Android_Port=%d;" % other, own, True),
            ("no file", None, None, None, False),
            ("a file without a port", None, "Android_Port=;", own, False),
        ]
        for case, plugins_port, own_port, named, runs in cases:
            with self.subTest(case=case):
                for path, line in ((plugins, plugins_port), (own, own_port)):
                    if os.path.exists(path):
                        os.remove(path)
                    if line:
                        write_preferences(os.path.dirname(path), [line])
                batch = wine(["cmd", "/c", name], self.folder, stdin=subprocess.PIPE)
                if runs:
                    seen = read_until(batch, rb"Ctrl\+C ends it").decode("latin-1")
                    out, err = interrupt(batch, b"y\r\n")
                    port = re.search(r"Android_Port=(\d+)", plugins_port or own_port).group(1)
                    self.assertIn("receiving datagrams on 127.0.0.1:%s\r\n" % port, seen)
                else:
                    out, err = batch.communicate(b"x\r\n", timeout=TIMEOUT)
                    seen = out.decode("latin-1")
                    self.assertIn("Press any key", seen)  # the window stays open
                if named:
                    # The path as Windows sees it, on this test's scratch drive.
                    inside = os.path.relpath(named, harness.drive_root()).replace("/", "\\")
                    self.assertRegex(seen, r"the port is Android_Port of [A-Z]:\\%s\r\n"
                                     % re.escape(inside))
                else:
                    self.assertIn("no preferences.ini", seen)

    def test_the_log_messages_are_the_codes(self):
        def documented(heading):
            return {re.sub(r" N$", " %d", message) + "\n" for message in table(heading)}

        plugin_sources = glob.glob(os.path.join(SOURCE, "plugin", "**", "*.cpp"), recursive=True)
        link_test_sources = [os.path.join(SOURCE, "tools", "linktest", "link_test.cpp"),
                             os.path.join(SOURCE, "plugin", "transport", "destination.cpp")]
        for heading, sources, binary in (
                ("The plug-in's messages", plugin_sources, "CorvantisPlugin.dll"),
                ("The link test's messages", link_test_sources, "corvantis_com_test.exe")):
            with self.subTest(heading):
                # Neither writes any other text that ends a line: the plug-in shows nothing,
                # and the link test's console lines are in console.cpp.
                coded = {s for path in sources for s in c_strings(path) if s.endswith("\n")}
                self.assertEqual(documented(heading), coded)
                with open(os.path.join(self.plugins, binary), "rb") as f:
                    built = f.read()
                for message in coded:
                    self.assertIn(message.encode() + b"\0", built)

    def test_the_places_searched_and_the_logs_are_those_of_the_code(self):
        text = guide_text()
        listed = re.findall(r"^\d\. `([^`]+)`", text[text.index("reads the first one it finds"):],
                            re.M)[:4]
        # The plug-in's four places come first in the reader's source, then the link test's one.
        places = [s for s in c_strings(os.path.join(SOURCE, "plugin", "preferences",
                                                   "preferences.cpp"))
                  if s.endswith("preferences.ini")]
        self.assertEqual(listed, places[:4])
        self.assertEqual(places[4:], ["preferences.ini"])
        logs = [s for s in c_strings(os.path.join(SOURCE, "plugin", "transport", "error_log.cpp"))
                if s.endswith(".txt")]
        self.assertEqual(sorted(logs), sorted(set(re.findall(r"`(\\\w+\\log_error\.txt)`", text))))

    def test_the_options_named_are_those_of_the_programs(self):
        def listed(tool):
            run = subprocess.run([harness.WINE, os.path.join(self.folder, tool), "--help"],
                                 cwd=self.folder, stdin=subprocess.DEVNULL, capture_output=True,
                                 timeout=TIMEOUT)
            return run.stdout.decode("latin-1")

        text = re.sub(r"\s+", " ", guide_text())
        helps = {tool: listed(tool) for tool in
                 ("corvantis_web.exe", "corvantis_listen.exe", "corvantis_simhost.exe")}
        for tool, words in re.findall(r"(corvantis_\w+\.exe)((?: --?[\w-]+(?: [^\s`-][^\s`]*)?)+)",
                                      text):
            for option in re.findall(r"--[\w-]+", words):
                self.assertRegex(helps[tool], r"(?m)^ +(?:-\w,)?%s\b" % option, tool)
        table_options = {row.split()[0] for row in table("### Its options")}
        help_options = set(re.findall(r"(?m)^  (--[a-z0-9-]+)", helps["corvantis_web.exe"]))
        self.assertEqual(table_options, help_options - {"--help"})
        # Each default the guide gives is the one --help gives.
        entries = re.split(r"(?m)^  (?=-)", helps["corvantis_web.exe"])
        for option, meaning in re.findall(r"^\| `(--[\w-]+)[^|]*\| ([^|]*)\|", guide_text(), re.M):
            entry, = [e for e in entries if e.startswith(option + " ")]
            for default in re.findall(r"default (\d+)", meaning):
                self.assertIn("default %s" % default, entry, option)


if __name__ == "__main__":
    harness.main()
