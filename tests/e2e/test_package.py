"""The release zip from CPack (the 32-bit build's, in the 64-bit test lane too): it holds the
plug-in, the four programs, the licences of the libraries built into them, the sample
preferences.ini, the web dashboard's batch file and the guides (INSTALL.txt as plain text with
CR LF line ends, within 78 columns but for a program's own output); the plug-in in it is the one just built and imports only Windows' own DLLs,
and every value of the sample preferences is closed by ';'."""
import os
import re
import subprocess
import unittest
import zipfile

import harness

GUIDE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "install.md")
EXPECTED = {"CorvantisPlugin.dll", "corvantis_com_test.exe", "corvantis_listen.exe",
            "corvantis_simhost.exe", "corvantis_web.exe", "preferences.ini", "INSTALL.txt",
            "datagram.md", "record_layout.json", "corvantis.lua", "Boost-LICENSE.txt",
            "Corvantis web dashboard.bat",
            "CLI11-LICENSE.txt", "uPlot-LICENSE.txt", "NoSleep.js-LICENSE.txt",
            "nlohmann-json-LICENSE.txt"}
WINDOWS_DLLS = {"kernel32.dll", "msvcrt.dll", "wsock32.dll", "ws2_32.dll", "winmm.dll",
                "mswsock.dll", "iphlpapi.dll", "secur32.dll", "crypt32.dll"}
KEYS = ("Android_IP1", "Android_IP2", "Android_IP3", "Android_Port", "Extended_Buffer_Size",
        "Enable_second_display", "Enable_third_display")


def program_output():
    """The lines of the guide's code blocks that it marks as a program's own output (an example
    whose name ends in "-output"), as INSTALL.txt shows them: those may pass 78 columns, since
    the program prints them so."""
    with open(GUIDE, encoding="utf-8") as f:
        guide = f.read()
    blocks = re.findall(r"^<!-- example: [\w-]+-output -->\n\n((?:    .*\n|\n)+)", guide, re.M)
    return {line for block in blocks for line in block.splitlines() if line.strip()}


def imports(path):
    dump = subprocess.run(["i686-w64-mingw32-objdump", "-p", path], capture_output=True,
                          check=True, timeout=60).stdout.decode()
    return {name.lower() for name in re.findall(r"DLL Name: (\S+)", dump)}


class ReleaseZip(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.zip = zipfile.ZipFile(harness.release_zip())
        cls.files = {os.path.basename(n): n for n in cls.zip.namelist() if not n.endswith("/")}
        cls.unpacked = harness.scratch("unpacked")
        cls.zip.extractall(cls.unpacked)

    def path(self, name):
        return os.path.join(self.unpacked, self.files[name])

    def test_zip_holds_the_deliverables_and_guides_in_one_folder(self):
        self.assertEqual(set(self.files), EXPECTED)
        self.assertEqual(len({os.path.dirname(n) for n in self.files.values()}), 1)
        for name in ("CorvantisPlugin.dll", "corvantis.lua"):
            built_path = os.path.join(harness.RELEASE_BUILD, name)
            with open(self.path(name), "rb") as packed, open(built_path, "rb") as built:
                self.assertEqual(packed.read(), built.read(), name)
        with open(self.path("INSTALL.txt"), "rb") as guide:
            text = guide.read().decode("ascii")
        # CR LF throughout, for Notepad before Windows 10 1809; no Markdown table left.
        self.assertTrue(text.endswith("\r\n"))
        self.assertNotIn("\n", text.replace("\r\n", ""))
        self.assertNotIn("\r", text.replace("\r\n", ""))
        self.assertNotIn("|---|", text)
        # Wrapped for an editor 80 columns wide, Notepad's at its usual size.
        output = program_output()
        self.assertTrue(output)
        too_wide = [line for line in text.split("\r\n") if len(line) > 78 and line not in output]
        self.assertEqual(too_wide, [])
        for topic in ("Plugins", "corvantis_com_test.exe", "log_error.txt", "Wireshark",
                      "Corvantis web dashboard.bat"):
            self.assertIn(topic, text)
        with open(self.path("Corvantis web dashboard.bat"), "rb") as batch:
            script = batch.read()
        self.assertNotIn(b"\n", script.replace(b"\r\n", b""))  # cmd reads labels by CR LF
        with open(self.path("CLI11-LICENSE.txt"), encoding="utf-8") as licence:
            self.assertIn("Redistributions in binary form must reproduce", licence.read())

    def test_plugin_and_programs_import_only_windows_dlls(self):
        self.assertEqual(imports(self.path("CorvantisPlugin.dll")),
                         {"kernel32.dll", "msvcrt.dll", "wsock32.dll"})
        for program in ("corvantis_com_test.exe", "corvantis_listen.exe", "corvantis_simhost.exe",
                        "corvantis_web.exe"):
            self.assertLessEqual(imports(self.path(program)), WINDOWS_DLLS, program)

    def test_sample_preferences_close_every_value_and_use_placeholder_lan_addresses(self):
        with open(self.path("preferences.ini"), "rb") as f:
            lines = f.read().decode("ascii").split("\r\n")
        self.assertEqual(lines[-1], "")  # CR LF after the last line too, for Notepad
        settings = {}
        for line in lines[:-1]:
            self.assertLessEqual(len(line), 99, line)  # the reader takes 99 characters a line
            if line.startswith(";") or not line:
                continue
            match = re.fullmatch(r"(\w+)=([^; ]+);", line)
            self.assertIsNotNone(match, line)
            settings[match.group(1)] = match.group(2)
        self.assertEqual(set(settings), set(KEYS))
        for key in KEYS[:3]:
            self.assertRegex(settings[key], r"^192\.168\.\d+\.\d+$")
        self.assertTrue(settings["Android_Port"].isdigit())
        for key in KEYS[4:]:
            self.assertIn(settings[key], ("true", "false"))


if __name__ == "__main__":
    harness.main()
