"""What a user's machine needs for the built files: only Windows' own DLLs, and exactly the
four entry points the simulator looks for."""
import os
import re
import subprocess
import unittest

import harness

WINDOWS_DLLS = {"kernel32.dll", "msvcrt.dll", "wsock32.dll"}


def objdump(path):
    return subprocess.run(["i686-w64-mingw32-objdump", "-p", path], check=True,
                          capture_output=True, text=True).stdout


def imported_dlls(path):
    return {name.lower() for name in re.findall(r"DLL Name: (\S+)", objdump(path))}


class BinaryFiles(unittest.TestCase):
    def test_plugin_exports_exactly_the_four_entry_points(self):
        table = objdump(harness.dll_path()).split("[Ordinal/Name Pointer] Table")[1]
        names = re.findall(r"^\s*\[\s*\d+\]\s+(\w+)\s*$", table, re.MULTILINE)
        self.assertEqual(sorted(names), ["GetPluginName", "GetPluginObjectCount",
                                         "GetPluginObjectInfo", "GetPluginVersion"])

    def test_deliverables_import_only_windows_dlls(self):
        for name in ("CorvantisPlugin.dll", "corvantis_com_test.exe"):
            with self.subTest(file=name):
                dlls = imported_dlls(os.path.join(harness.BUILD, name))
                self.assertTrue(dlls, name)
                self.assertLessEqual(dlls, WINDOWS_DLLS)


if __name__ == "__main__":
    harness.main()
