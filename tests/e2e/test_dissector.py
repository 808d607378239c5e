"""Captures and the Wireshark dissector as a dashboard author meets them. The real plug-in runs in
corvantis_simhost with a big field (one session at 1172 bytes, one extended to 1500), the real
link test sends its datagrams, and a handful of malformed datagrams follow; corvantis_listen
receives them all with --pcap and --csv. Debian's tshark then reads each capture with the
generated build/corvantis.lua, and every field it prints, at its offset, with its bytes and its
unit, is the value the listener decoded from the same datagram. A replayed capture reaches a
receiver byte for byte."""
import json
import os
import random
import socket
import struct
import subprocess
import time
import unittest
import xml.etree.ElementTree as ElementTree

import harness
from test_listen import LINK_TEST_TAG, PLUGIN_TAG, Listener, exe, read_csv

HEADERS = 42  # Ethernet, IPv4 and UDP before the datagram in each frame
FORMATS = {"float": "f", "int32": "i", "int16": "h", "uint16": "H", "int8": "b", "uint8": "B"}


def layout():
    with open(os.path.join(harness.BUILD, "generated", "record_layout.json"), encoding="utf-8") as f:
        return json.load(f)["fields"]


def free_port(registered):
    """A free loopback port below the range the system picks senders' ports from, that no
    Wireshark dissector claims: the capture's lower port is then always ours, and UDP tries the
    lower port first. The search starts at a random place, so that two runs at once on one
    machine do not both reach for the same ports."""
    for port in range(23000 + random.randrange(97), 32000, 97):
        if port in registered:
            continue
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
            try:
                probe.bind(("127.0.0.1", port))
            except OSError:
                continue
        return port
    raise AssertionError("no free port")


# --- tshark -------------------------------------------------------------------------------

def tshark(*args, dissector=True):
    """tshark with the dissector, its profile folder inside this test's scratch folder."""
    home = os.path.join(os.getcwd(), "tshark-home")
    os.makedirs(home, exist_ok=True)
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
               XDG_CACHE_HOME=os.path.join(home, ".cache"))
    lua = ["-X", "lua_script:" + os.path.join(harness.BUILD, "corvantis.lua")] if dissector else []
    run = subprocess.run(["tshark"] + list(args) + lua, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                         timeout=120)
    assert run.returncode == 0, run.stderr.decode("utf-8", "replace")
    assert b"Lua" not in run.stderr, run.stderr.decode("utf-8", "replace")
    return run.stdout


class Frame:
    """One packet of tshark's PDML: every field by name (the first of each name), and the experts
    with the name of the field they hang on. `decoded` is false when no Corvantis tree was made."""

    def __init__(self, packet):
        self.fields, self.experts = {}, set()
        self.decoded, self._hung_on = False, None
        self._walk(packet, "")

    def _walk(self, node, parent):
        for child in node:
            name = child.get("name", "")
            if name == "corvantis" and child.tag == "proto":
                self.decoded = True
            if parent == "_ws.expert" and name.startswith("corvantis."):
                self.experts.add((self._hung_on, name))
            if name == "_ws.expert":
                self._hung_on = parent
            self.fields.setdefault(name, child.attrib)
            self._walk(child, name)

    def show(self, name):
        return self.fields[name]["show"]


def pdml(path, *options):
    root = ElementTree.fromstring(tshark("-r", path, "-T", "pdml", *options))
    return [Frame(packet) for packet in root.iter("packet")]


def registered_udp_ports():
    decodes = tshark("-G", "decodes", dissector=False).decode("utf-8", "replace")
    return {int(line.split("\t")[1]) for line in decodes.splitlines()
            if line.startswith("udp.port\t")}


# --- pcap files, read and written here independently of the listener ----------------------

def read_pcap(path):
    """(file header fields, [(seconds, microseconds, frame bytes)]) of a little-endian capture."""
    with open(path, "rb") as f:
        data = f.read()
    header = struct.unpack_from("<IHHiIII", data, 0)
    frames, at = [], 24
    while at < len(data):
        seconds, micros, captured, original = struct.unpack_from("<IIII", data, at)
        assert captured == original, (captured, original)
        frames.append((seconds, micros, data[at + 16:at + 16 + captured]))
        at += 16 + captured
    return header, frames


def payload(frame):
    return frame[HEADERS:HEADERS + struct.unpack_from(">H", frame, 38)[0] - 8]


def ipv4_udp_frame(data, sender=("127.0.0.9", 45000), receiver=("127.0.0.1", 880), flags=0,
                   pad_to=0):
    ip = struct.pack(">BBHHHBBH4s4s", 0x45, 0, 28 + len(data), 1, flags, 64, 17, 0,
                     socket.inet_aton(sender[0]), socket.inet_aton(receiver[0]))
    udp = struct.pack(">HHHH", sender[1], receiver[1], 8 + len(data), 0)
    frame = bytes(12) + b"\x08\x00" + ip + udp + data
    return frame + bytes(max(0, pad_to - len(frame)))


def write_pcap(path, frames, big_endian=False, nanoseconds=False, link_type=1):
    order = ">" if big_endian else "<"
    magic = 0xA1B23C4D if nanoseconds else 0xA1B2C3D4
    with open(path, "wb") as f:
        f.write(struct.pack(order + "IHHiIII", magic, 2, 4, 0, 0, 65535, link_type))
        for i, frame in enumerate(frames):
            fraction = i * 1000 * (1000 if nanoseconds else 1)  # a millisecond apart
            f.write(struct.pack(order + "IIII", 1700000000, fraction, len(frame), len(frame)))
            f.write(frame)


# --- datagrams made here --------------------------------------------------------------------

def distinct_record(fields, length=1172, cars=20):
    """A record with a different value in every element that carries data (negative where the
    type allows), so that a field shown at the wrong offset cannot hide."""
    data = bytearray(length)
    data[0:4] = PLUGIN_TAG
    k = 0
    for field in fields:
        if field["alwaysZero"] or field["name"] in ("sourceTag", "vehicleCount"):
            continue
        fmt = "<" + FORMATS[field["type"]]
        for i in range(len(field["elements"])):
            k += 1
            if field["type"] == "float":
                value = (-1) ** k * (k + 0.1) * 1.37
            elif field["type"].startswith("u"):
                value = k % (1 << (8 * field["elementSize"]))
            else:
                value = (-1) ** k * (k % (1 << (8 * field["elementSize"] - 1)))
            struct.pack_into(fmt, data, field["offset"] + i * field["elementSize"], value)
    data[136] = cars
    return data


# --- what the listener decoded, as tshark must print it -----------------------------------

def exact_value(field, text):
    """The listener's text of one element as the value it stands for: its floats carry nine
    significant digits, which give back the very same single-precision float."""
    if field["type"] == "float":
        return struct.unpack("<f", struct.pack("<f", float(text)))[0]
    return int(text)


def shown(field, value):
    # tshark 4.0 shows a single-precision float with FLT_DIG (6) significant digits, as %g;
    # the exact bits are compared through the field's bytes.
    return "%.6g" % value if field["type"] == "float" else str(value)


def field_mismatches(frame, row, data, fields):
    """Every element of the record against the listener's CSV line (and, for the fields that
    always hold zeros, which the CSV leaves out, against the field table read in Python)."""
    wrong = []

    def expect(name, key, have, want):
        if have != want:
            wrong.append("%s %s: tshark %r, listener %r" % (name, key, have, want))

    cars = min(int(row["vehicleCount"]), 64)
    for field in fields:
        size, fmt = field["elementSize"], "<" + FORMATS[field["type"]]
        beyond = b""
        for i, element in enumerate(field["elements"]):
            offset = field["offset"] + i * size
            if field["alwaysZero"]:
                value = struct.unpack_from(fmt, data, offset)[0]
            else:
                value = exact_value(field, row[element])
            raw = struct.pack(fmt, value).hex()
            abbrev = "corvantis." + element.replace("_", ".")
            if field["names"] == "cars" and i >= cars:
                beyond += bytes.fromhex(raw)
                expect(abbrev, "shown beyond the vehicle count", abbrev in frame.fields, False)
                continue
            item = frame.fields.get(abbrev)
            if item is None:
                wrong.append(abbrev + " missing")
                continue
            expect(abbrev, "place", (int(item["pos"]), int(item["size"])), (HEADERS + offset, size))
            expect(abbrev, "value", item["show"], shown(field, value))
            expect(abbrev, "bytes", item["value"], raw)
            if field["unit"]:
                expect(abbrev, "unit", field["unit"] in item["showname"], True)
            for unit, scale in (("0.01 s", 0.01), ("m", 1)):
                if field["unit"] == unit and field["type"] != "float":
                    converted = frame.fields.get(abbrev + (".seconds" if scale != 1 else ".metres"))
                    have = float(converted["show"]) if converted else None
                    expect(abbrev, "converted", have is not None and abs(have - value * scale) < 1e-9,
                           True)
        if beyond:
            unused = frame.fields.get("corvantis.%s.unused" % field["name"], {}).get("value")
            expect(field["name"], "entries beyond the vehicle count", unused, beyond.hex())
    return wrong


class Captures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.fields = layout()
        harness.reset_drive_root("ri1_plugins_out", "rurorododeru_log")
        registered = registered_udp_ports()
        cls.began = time.time()
        cls.sessions = {}
        running = []
        # Two plug-in sessions at once: 48 cars in 1172 bytes, 70 cars (more than the record
        # holds) in 1500.
        for name, cars, extended in (("plugin", 48, False), ("extended", 70, True)):
            port = free_port(registered | {s["port"] for s in cls.sessions.values()})
            listener = Listener("--seconds", "8", "--pcap", name + ".pcap", "--csv", name + ".csv",
                                port=port)
            folder = harness.scratch(name)
            harness.write_preferences(folder, port=port, extended=extended)
            simhost = subprocess.Popen(
                [harness.WINE, exe("corvantis_simhost.exe"), "--dll",
                 harness.windows_path(harness.dll_path()), "--workdir", name, "--cars", str(cars),
                 "--seconds", "3", "--seed", "3", "--start-at", "150", "--track-length", "2500"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            cls.sessions[name] = {"port": port, "listener": listener}
            running.append(simhost)

        # The link test's own datagrams, then datagrams made here, into a third capture.
        port = free_port(registered | {s["port"] for s in cls.sessions.values()})
        cls.made = cls.made_datagrams()
        listener = Listener("--count", str(2 + len(cls.made)), "--seconds", "60",
                            "--pcap", "mixed.pcap", "--csv", "mixed.csv", port=port)
        for extended in (False, True):
            folder = harness.scratch("linktest")
            harness.write_preferences(folder, port=port, extended=extended)
            run = subprocess.run([harness.WINE, exe("corvantis_com_test.exe")], cwd=folder, input=b"\n",
                                 capture_output=True, timeout=60)
            assert run.returncode == 0, run
            time.sleep(0.05)  # the tool's datagram first, in its order
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            for data, _, _ in cls.made:
                s.sendto(data, ("127.0.0.1", port))
                time.sleep(0.002)
        cls.sessions["mixed"] = {"port": port, "listener": listener}

        for simhost in running:
            assert simhost.wait(120) == 0
        for name, session in cls.sessions.items():
            code, out, err = session["listener"].finish()
            assert code == 0, (name, out, err)
            session["rows"] = read_csv(name + ".csv")
            session["header"], session["frames"] = read_pcap(name + ".pcap")
            session["pdml"] = pdml(name + ".pcap", "-o", "corvantis.port:%d" % session["port"],
                                   "-o", "ip.check_checksum:TRUE", "-o", "udp.check_checksum:TRUE")
        cls.ended = time.time()

    @classmethod
    def made_datagrams(cls):
        """(datagram, kind, experts as (field they hang on, expert)) for the third capture."""
        record = distinct_record(cls.fields)
        dirty = distinct_record(cls.fields, length=1500, cars=64)
        zero_offsets = {f["name"]: f["offset"] for f in cls.fields if f["alwaysZero"]}
        for name, at in (("zeroAfterDents", 3), ("zeroWheels300", 47), ("zeroTail", 9)):
            dirty[zero_offsets[name] + at] = 0x5A
        dirty[1499] = 1
        link_test = bytearray(LINK_TEST_TAG + bytes(508))
        link_test[300] = 7
        nonzero = "corvantis.zero.nonzero"
        return [
            (bytes(record), "plug-in", set()),
            (bytes(1172), "before first update", set()),
            (bytes(dirty), "plug-in", {("corvantis.zeroAfterDents", nonzero),
                                       ("corvantis.zeroWheels300", nonzero),
                                       ("corvantis.zeroTail", nonzero),
                                       ("corvantis.extendedTail", nonzero)}),
            (bytes(link_test), "link test", {("corvantis.linkTestZeros", nonzero)}),
            (bytes(700), "wrong length", {("corvantis", "corvantis.length.wrong")}),
            (PLUGIN_TAG + bytes(508), "wrong length", {("corvantis", "corvantis.length.wrong")}),
            (LINK_TEST_TAG + bytes(1168), "wrong length", {("corvantis", "corvantis.length.wrong")}),
            (struct.pack("<f", 306.5) + bytes(1168), "wrong tag", {("corvantis", "corvantis.tag.unknown")}),
            (struct.pack("<f", -0.0) + bytes(1496), "wrong tag", {("corvantis", "corvantis.tag.unknown")}),
        ]

    def test_capture_is_a_classic_pcap_of_what_arrived(self):
        for name, session in self.sessions.items():
            with self.subTest(capture=name):
                rows, frames = session["rows"], session["frames"]
                magic, major, minor, zone, _, snapshot, link_type = session["header"]
                self.assertEqual((magic, major, minor, zone, snapshot, link_type),
                                 (0xA1B2C3D4, 2, 4, 0, 262144, 1))
                self.assertEqual(len(frames), len(rows))
                self.assertGreater(len(frames), 20 if name != "mixed" else 10)
                self.assertEqual([len(payload(f)) for _, _, f in frames],
                                 [int(r["length"]) for r in rows])
                for (_, _, frame), row, packet in zip(frames, rows, session["pdml"]):
                    sender = "%s:%d" % (socket.inet_ntoa(frame[26:30]),
                                        struct.unpack_from(">H", frame, 34)[0])
                    self.assertEqual(sender, row["sender"])
                    self.assertEqual((packet.show("ip.dst"), int(packet.show("udp.dstport"))),
                                     ("127.0.0.1", session["port"]))
                    self.assertEqual((packet.show("ip.checksum.status"),
                                      packet.show("udp.checksum.status")), ("1", "1"))  # good
                # Arrival stamps: wall-clock time, as far apart as the listener's arrivals.
                stamps = [s + u / 1e6 for s, u, _ in frames]
                self.assertTrue(self.began - 1 <= stamps[0] <= stamps[-1] <= self.ended + 1)
                arrivals = [float(r["arrival_s"]) for r in rows]
                for a, b, x, y in zip(stamps, stamps[1:], arrivals, arrivals[1:]):
                    self.assertAlmostEqual(b - a, y - x, delta=3e-6)

    def test_every_field_tshark_prints_is_the_listeners_decoding(self):
        for name, session in self.sessions.items():
            with self.subTest(capture=name):
                records = 0
                for (_, _, frame), row, packet in zip(session["frames"], session["rows"],
                                                      session["pdml"]):
                    number = "frame %s" % packet.show("frame.number")
                    self.assertTrue(packet.decoded, number)
                    self.assertFalse("_ws.lua.error" in packet.fields, number)
                    self.assertEqual(packet.show("corvantis.kind"), row["kind"])
                    if row["kind"] in ("plug-in", "before first update"):
                        self.assertFalse("_ws.malformed" in packet.fields, number)
                        records += 1
                        wrong = field_mismatches(packet, row, payload(frame), self.fields)
                        self.assertEqual(wrong[:10], [], number)
                self.assertGreaterEqual(records, 3)
        cars = {int(r["vehicleCount"]) for r in self.sessions["plugin"]["rows"] if r["kind"] == "plug-in"}
        self.assertEqual(cars, {48})

    def test_link_test_datagrams_and_malformed_ones_carry_the_expert_info_they_deserve(self):
        session = self.sessions["mixed"]
        expected = [(512, "link test", set()), (1500, "link test", set())]
        expected += [(len(d), kind, experts) for d, kind, experts in self.made]
        have = [(len(payload(f)), p.show("corvantis.kind"), p.experts)
                for (_, _, f), p in zip(session["frames"], session["pdml"])]
        self.assertEqual(have, expected)
        for packet, length in zip(session["pdml"][:2], (512, 1500)):
            self.assertEqual(packet.show("corvantis.sourceTag"), "9999")
            self.assertEqual(packet.fields["corvantis.linkTestZeros"]["value"], bytes(length - 4).hex())
        # A datagram that is not Corvantis's is shown whole, as bytes.
        for packet, (data, kind, _) in zip(session["pdml"][2:], self.made):
            if kind in ("wrong length", "wrong tag"):
                self.assertEqual(packet.fields["corvantis.data"]["value"], data.hex())
        # Real traffic raises none.
        for name in ("plugin", "extended"):
            self.assertEqual(set().union(*(p.experts for p in self.sessions[name]["pdml"])), set())

    def test_registers_on_its_port_and_finds_datagrams_on_others_by_heuristics(self):
        record = bytes(distinct_record(self.fields))
        for port in (880, 881):
            write_pcap("port%d.pcap" % port, [ipv4_udp_frame(bytes(700), receiver=("127.0.0.1", port)),
                                              ipv4_udp_frame(record, receiver=("127.0.0.1", port))])
        mixed_kinds = [r["kind"] for r in self.sessions["mixed"]["rows"]]
        well_formed = [None if k in ("wrong length", "wrong tag") else k for k in mixed_kinds]
        no_heuristic = ("--disable-heuristic", "corvantis_udp")
        # capture, tshark options, the kind decoded in each frame (None: not decoded)
        cases = [
            ("port880.pcap", no_heuristic, ["wrong length", "plug-in"]),  # sample port by default
            ("port881.pcap", no_heuristic, [None, None]),
            ("port881.pcap", (), [None, "plug-in"]),
            ("port881.pcap", ("-o", "corvantis.port:881") + no_heuristic, ["wrong length", "plug-in"]),
            ("mixed.pcap", ("-o", "corvantis.port:0"), well_formed),
        ]
        for path, options, kinds in cases:
            with self.subTest(capture=path, options=options):
                frames = pdml(path, *options)
                self.assertEqual([f.show("corvantis.kind") if f.decoded else None for f in frames],
                                 kinds)

    def test_a_replayed_capture_reaches_a_receiver_byte_for_byte(self):
        small = b"\x01\x02\x03"  # its frame is padded to Ethernet's 60 bytes
        record = bytes(distinct_record(self.fields))
        arp = bytes(12) + b"\x08\x06" + bytes(28)
        fragment = ipv4_udp_frame(record, flags=0x2000)  # more fragments follow
        write_pcap("foreign.pcap", [ipv4_udp_frame(small, pad_to=60), arp, fragment,
                                    ipv4_udp_frame(record)], big_endian=True, nanoseconds=True)
        write_pcap("cooked.pcap", [ipv4_udp_frame(record)], link_type=113)
        mixed = [payload(f) for _, _, f in self.sessions["mixed"]["frames"]]
        # capture, datagrams that must arrive, text in the replay's output, exit code
        cases = [
            ("mixed.pcap", mixed, b"replayed %d datagrams" % len(mixed), 0),
            ("foreign.pcap", [small, record], b"skipped 2 frames", 0),
            ("cooked.pcap", [], b"only Ethernet captures", 1),
        ]
        for path, datagrams, text, code in cases:
            with self.subTest(capture=path), harness.Receivers(limit=60) as receivers:
                run = subprocess.run(
                    [harness.WINE, exe("corvantis_listen.exe"), "--replay", path, "--to", "127.0.0.1",
                     "--port", str(receivers.port)],
                    stdin=subprocess.DEVNULL, capture_output=True, timeout=120)
                self.assertEqual(run.returncode, code, run)
                self.assertIn(text, run.stdout + run.stderr)
                receivers.wait_for(len(datagrams), timeout=10)
                time.sleep(0.1)
                self.assertEqual(receivers.datagrams(), datagrams)


if __name__ == "__main__":
    harness.main()
