"""What a user's machine needs for the built files: 32-bit Windows files, only Windows' own DLLs,
exactly the four entry points the simulator looks for, and update slots that are safe on the
simulator's thread whatever its floating-point state. These are facts of the release files, read
without running them: the 64-bit test lane checks them on the 32-bit build beside it."""
import os
import re
import subprocess
import unittest

import harness

WINDOWS_DLLS = {"kernel32.dll", "msvcrt.dll", "wsock32.dll"}


def objdump(path):
    return subprocess.run(["i686-w64-mingw32-objdump", "-p", path], check=True,
                          capture_output=True, text=True).stdout


def import_slots(path):
    """The address of each import's slot in the import address table, named DLL!function."""
    dump = objdump(path)
    base = int(re.search(r"^ImageBase\s+([0-9a-f]+)", dump, re.MULTILINE).group(1), 16)
    directory = dump.split("The Import Tables")[1]
    first_thunks = [int(row[5], 16) for row in
                    (line.split() for line in directory.split("DLL Name:")[0].splitlines())
                    if len(row) == 6 and all(re.fullmatch(r"[0-9a-f]{8}", w) for w in row)]
    slots = {}
    for thunk, block in zip(first_thunks, directory.split("DLL Name: ")[1:]):
        dll = block.split()[0]
        names = re.findall(r"^\t[0-9a-f]+\s+\d+\s+(\w+)", block, re.MULTILINE)
        for i, name in enumerate(names):
            slots[base + thunk + 4 * i] = dll + "!" + name
    return slots


def functions(path):
    """Each function's instructions as (mnemonic, operands), by symbol name."""
    dump = subprocess.run(["i686-w64-mingw32-objdump", "-d", "--no-show-raw-insn", path],
                          check=True, capture_output=True, text=True).stdout
    found, current = {}, None
    for line in dump.splitlines():
        label = re.match(r"^[0-9a-f]+ <(.+)>:$", line)
        if label:
            current = found.setdefault(label.group(1), [])
        elif current is not None and re.match(r"^\s*[0-9a-f]+:\t", line):
            words = line.split("\t", 1)[1].split(None, 1)
            current.append((words[0], words[1] if len(words) > 1 else ""))
    return found


def release_file(name):
    return os.path.join(harness.RELEASE_BUILD, name)


def imported_dlls(path):
    return {name.lower() for name in re.findall(r"DLL Name: (\S+)", objdump(path))}


class BinaryFiles(unittest.TestCase):
    def test_release_files_are_32_bit_and_the_lanes_are_its_own(self):
        for name in ("CorvantisPlugin.dll", "corvantis_com_test.exe", "corvantis_listen.exe",
                     "corvantis_simhost.exe", "corvantis_web.exe"):
            with self.subTest(file=name):
                self.assertEqual(harness.pe_machine(release_file(name)), 0x14C)
                self.assertEqual(harness.pe_machine(os.path.join(harness.BUILD, name)),
                                 harness.PE_MACHINE)
        self.assertEqual(harness.pe_machine(harness.HOST_EXE), harness.PE_MACHINE)

    def test_plugin_exports_exactly_the_four_entry_points(self):
        dump = objdump(release_file("CorvantisPlugin.dll"))
        table = dump.split("[Ordinal/Name Pointer] Table")[1]
        names = re.findall(r"^\s*\[\s*\d+\]\s+(\w+)\s*$", table, re.MULTILINE)
        self.assertEqual(sorted(names), ["GetPluginName", "GetPluginObjectCount",
                                         "GetPluginObjectInfo", "GetPluginVersion"])

    def test_deliverables_import_only_windows_dlls(self):
        for name in ("CorvantisPlugin.dll", "corvantis_com_test.exe"):
            with self.subTest(file=name):
                dlls = imported_dlls(release_file(name))
                self.assertTrue(dlls, name)
                self.assertLessEqual(dlls, WINDOWS_DLLS)

    def test_update_slots_use_no_floating_point_register_and_call_only_the_record_lock(self):
        # The two slots and every function of the DLL that they reach: not one x87, MMX or SSE
        # instruction (x87 mnemonics all begin with "f"), no call out of the DLL but the record
        # lock's, and no function reached but the two record updates.
        code = functions(release_file("CorvantisPlugin.dll"))
        slots = import_slots(release_file("CorvantisPlugin.dll"))
        reached, calls_out = set(), set()
        todo = [name for name in code if re.search(r"ExampleInternalsPlugin\d+Update(Telemetry|"
                                                   r"Scoring)E", name)]
        self.assertEqual(len(todo), 2, "the two update slots by name")
        todo_names = list(todo)
        while todo:
            name = todo.pop()
            if name in reached:
                continue
            reached.add(name)
            for mnemonic, operands in code[name]:
                self.assertFalse(mnemonic.startswith("f") or mnemonic in ("wait", "emms") or
                                 re.search(r"%(st|mm|xmm)", operands),
                                 "%s: %s %s" % (name, mnemonic, operands))
                if not (mnemonic.startswith("call") or mnemonic.startswith("jmp")):
                    continue
                direct = re.match(r"^[0-9a-f]+ <([^+>]+)>$", operands)
                indirect = re.match(r"^\*0x([0-9a-f]+)$", operands)
                if direct:
                    todo.append(direct.group(1))
                elif indirect:
                    calls_out.add(slots.get(int(indirect.group(1), 16), operands))
                else:
                    self.assertRegex(operands, r"^[0-9a-f]+ <[^>]+\+0x[0-9a-f]+>$",
                                     "%s: %s %s" % (name, mnemonic, operands))
        # Nothing else is reached: a call to the runtime (software floating point, say) would be.
        self.assertEqual(reached - set(todo_names), {"__Z13CopyTelemetryR15TelemetryRecordPKh",
                                                     "__Z11CopyScoringR15TelemetryRecordPKhS2_"})
        self.assertEqual(calls_out, {"KERNEL32.dll!EnterCriticalSection",
                                     "KERNEL32.dll!LeaveCriticalSection"})


if __name__ == "__main__":
    harness.main()
