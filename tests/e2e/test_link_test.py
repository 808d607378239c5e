"""The link test as a user runs it: corvantis_com_test.exe under Wine in a folder of the scratch
drive, Enter fed on standard input, the console bytes captured, real receiving devices on
loopback and the tool's log at the root of the drive."""
import os
import re
import subprocess
import time
import unittest

import harness

TIMEOUT = 60  # seconds any one run of the tool may take
GRACE = 0.3   # seconds to let a datagram that should not come show up all the same

FIRST, SECOND, THIRD = harness.LOOPBACK_DEVICES


def frame_rule(left, right):
    return bytes([left]) + bytes([205]) * 68 + bytes([right])


# The console is in text mode: every line feed reaches the pipe as CR LF.
BANNER = (frame_rule(201, 187) + b"\r\n\r\n"
          + b"    CorvantisPlugin link test\r\n"
          + b"    Sends one test datagram to each display set in preferences.ini.\r\n\r\n"
          + frame_rule(200, 188) + b"\r\n\r\n")

NOT_FOUND = b"Preferences.ini not found.\r\n"


def loaded(ip1, ip2, port, extended):
    text = ("Preferences.ini loaded ...\nAndroid IP1 = %s\nAndroid IP2 = %s\n"
            "Android Port = %s\nExtended Buffer Size = %s\n" % (ip1, ip2, port, extended))
    return text.replace("\n", "\r\n").encode("latin-1")


def test_datagram(length):
    return bytes([0x00, 0x3C, 0x1C, 0x46]) + bytes(length - 4)


SEND_FAILED = r"sendto, socket error = (\d+)"

# name, preferences.ini ({port}: the receivers' port; None: no file), the four values printed
# (None: "not found"), datagram length, devices that get it, log lines (patterns).
CASES = [
    ("first display only",
     "Android_IP1=127.0.0.1;\r\nAndroid_IP2=127.0.0.2;\r\nAndroid_Port={port};\r\n"
     "Extended_Buffer_Size=false;\r\nEnable_second_display=false;\r\n",
     ("127.0.0.1", "127.0.0.2", "{port}", "false"), 512, {FIRST}, []),
    ("extended buffer",
     "Android_IP1=127.0.0.1;\r\nAndroid_Port={port};\r\nExtended_Buffer_Size=true;\r\n",
     ("127.0.0.1", "", "{port}", "true"), 1500, {FIRST}, []),
    ("second display",
     "Android_IP1 = 127.0.0.1; first tablet\r\nAndroid_IP2=127.0.0.2;\r\n"
     "Android_Port={port};\r\nEnable_second_display=true;\r\n",
     ("127.0.0.1", "127.0.0.2", "{port}", ""), 512, {FIRST, SECOND}, []),
    ("third display ignored",
     "Android_IP1=127.0.0.1;\r\nAndroid_IP2=127.0.0.2;\r\nAndroid_IP3=127.0.0.3;\r\n"
     "Android_Port={port};\r\nExtended_Buffer_Size=true;\r\nEnable_second_display=true;\r\n"
     "Enable_third_display=true;\r\n",
     ("127.0.0.1", "127.0.0.2", "{port}", "true"), 1500, {FIRST, SECOND}, []),
    ("third display without second",
     "Android_IP1=127.0.0.1;\r\nAndroid_IP2=127.0.0.2;\r\nAndroid_IP3=127.0.0.3;\r\n"
     "Android_Port={port};\r\nEnable_second_display=false;\r\nEnable_third_display=true;\r\n",
     ("127.0.0.1", "127.0.0.2", "{port}", ""), 512, {FIRST}, []),
    # No ";" closes the values: each keeps the line feed that ended its line, so neither
    # switch reads "true"; only the last line, without a line feed, is exactly its text.
    ("values keep their line feeds",
     "Android_IP1=127.0.0.1\r\nAndroid_IP2=127.0.0.2\r\nAndroid_Port={port}\r\n"
     "Enable_second_display=true\r\nExtended_Buffer_Size=true\r\n",
     ("127.0.0.1\n", "127.0.0.2\n", "{port}\n", "true\n"), 512, {FIRST}, []),
    ("last line without line feed",
     "Android_IP1=127.0.0.1;\r\nAndroid_Port={port};\r\nExtended_Buffer_Size=true",
     ("127.0.0.1", "", "{port}", "true"), 1500, {FIRST}, []),
    # An empty address is refused like any other; the send to the unopened slot fails.
    ("no known key",
     "; receiving devices\r\nAndroid_IP3=127.0.0.3;\r\nEnable_third_display=true;\r\n",
     ("", "", "", ""), 512, set(), ["inet_addr error", SEND_FAILED]),
    ("destination 1 refused",
     "Android_IP1=255.255.255.255;\r\nAndroid_IP2=127.0.0.2;\r\nAndroid_Port={port};\r\n"
     "Enable_second_display=true;\r\n",
     ("255.255.255.255", "127.0.0.2", "{port}", ""), 512, set(),
     ["inet_addr error", SEND_FAILED, SEND_FAILED]),
    ("no preferences file", None, None, 0, set(), [SEND_FAILED]),
]


class LinkTest(unittest.TestCase):
    def setUp(self):
        self.folder = harness.scratch("linktest")
        harness.reset_drive_root("rurorododeru_log")
        self.receivers = harness.Receivers(limit=TIMEOUT)
        self.addCleanup(self.receivers.stop)

    def write(self, text):
        with open(os.path.join(self.folder, "preferences.ini"), "w", newline="") as f:
            f.write(text.format(port=self.receivers.port))

    def run_tool(self, stdin=b"\n", args=()):
        return subprocess.run(
            [harness.WINE, os.path.join(harness.BUILD, "corvantis_com_test.exe"), *args],
            cwd=self.folder, input=stdin, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, timeout=TIMEOUT)

    def log(self):
        path = os.path.join(harness.drive_root(), "rurorododeru_log", "log_error.txt")
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def assert_datagrams(self, length, devices):
        for device in devices:
            self.assertTrue(self.receivers.wait_for(1, device), device)
        time.sleep(GRACE)
        for device in harness.LOOPBACK_DEVICES:
            expected = [test_datagram(length)] if device in devices else []
            self.assertEqual(self.receivers.datagrams(device), expected, device)

    def assert_log(self, patterns):
        log = self.log()
        if not patterns:
            self.assertIsNone(log)
            return
        expected = b"".join(p.encode() + b"\r\n" for p in patterns)
        match = re.fullmatch(expected, log or b"")
        self.assertIsNotNone(match, log)
        for code in match.groups():
            self.assertNotEqual(code, b"10035")

    def test_cases(self):
        for name, text, values, length, devices, log_lines in CASES:
            with self.subTest(name):
                self.receivers.clear()
                harness.reset_drive_root("rurorododeru_log")
                preferences = os.path.join(self.folder, "preferences.ini")
                if os.path.exists(preferences):
                    os.remove(preferences)
                if text is not None:
                    self.write(text)
                result = self.run_tool()
                if values is None:
                    lines = NOT_FOUND
                else:
                    lines = loaded(*(v.format(port=self.receivers.port) for v in values))
                self.assertEqual(result.stdout, BANNER + lines)
                self.assertEqual(result.returncode, 0)
                self.assert_datagrams(length, devices)
                self.assert_log(log_lines)

    def test_any_text_then_enter_ends_with_0_and_arguments_are_ignored(self):
        self.write(CASES[0][1])
        expected = BANNER + loaded("127.0.0.1", "127.0.0.2", self.receivers.port, "false")
        for stdin, args in [(b"anything at all\n", ()), (b"\n", ("--help", "Android_IP1=1.2.3.4"))]:
            with self.subTest(stdin=stdin, args=args):
                self.receivers.clear()
                result = self.run_tool(stdin, args)
                self.assertEqual(result.stdout, expected)
                self.assertEqual(result.returncode, 0)
                self.assert_datagrams(512, {FIRST})

    def test_waits_for_the_user_after_sending(self):
        self.write(CASES[0][1])
        process = subprocess.Popen(
            [harness.WINE, os.path.join(harness.BUILD, "corvantis_com_test.exe")],
            cwd=self.folder, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL)
        try:
            self.assertTrue(self.receivers.wait_for(1, FIRST, timeout=TIMEOUT))
            self.assertIsNone(process.poll())
            stdout, _ = process.communicate(b"typed\n", timeout=TIMEOUT)
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
        self.assertEqual(process.returncode, 0)
        self.assertTrue(stdout.startswith(BANNER + b"Preferences.ini loaded ...\r\n"), stdout)


if __name__ == "__main__":
    harness.main()
