"""What the telemetry and scoring updates make of any host records: the 1172-byte record that a
datagram must carry, computed from the layout tables, conversions included. Used where the host
records are not fixed tables of values, such as the `hammer` command's byte patterns."""
import math
import os
import re
import struct

RECORD_SIZE = 1172
TELEMETRY_SIZE = 800
SCORING_SIZE = 512
ENTRY_SIZE = 428
SOURCE_TAG = bytes.fromhex("00009943")  # 306.0

TELEMETRY_MODEL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "fuzz",
                               "telemetry_model.h")


def telemetry_table(name, width):
    """One table of the telemetry copy map that the fuzz target and the unit test share, read
    from its C++ header so that the three checks of the update hold it to the same map."""
    with open(TELEMETRY_MODEL, encoding="utf-8") as f:
        text = f.read()
    body = re.search(r"\b%s\[\] = \{(.*?)\n\};" % name, text, re.DOTALL)
    if body is None:
        raise ValueError("%s has no table %s" % (TELEMETRY_MODEL, name))
    rows = [tuple(int(n) for n in row.split(","))
            for row in re.findall(r"\{([0-9, ]+)\}", body.group(1))]
    if not rows or any(len(row) != width for row in rows):
        raise ValueError("%s: the rows of %s are not %d numbers each" % (TELEMETRY_MODEL, name,
                                                                         width))
    return rows


# (record offset, host offset, length): runs copied unchanged by the telemetry update.
TELEMETRY_SPANS = telemetry_table("spans", 3)
# (record offset, length): ranges every telemetry update sets to zero.
TELEMETRY_ZEROS = telemetry_table("zeros", 2)
# (wheel entry offset, record base, element width), wheels 100 bytes apart from host offset 380.
WHEEL_FIELDS = telemetry_table("wheelFields", 3)
# (record offset, host offset, length): the session, flag and weather fields of every scoring call.
SESSION_SPANS = [(52, 93, 4), (56, 72, 4), (64, 196, 36), (137, 64, 1), (138, 92, 1),
                 (139, 99, 1), (140, 80, 4)]


def after_telemetry(record, host):
    record = bytearray(record)
    record[0:4] = SOURCE_TAG
    for at, source, length in TELEMETRY_SPANS:
        record[at:at + length] = host[source:source + length]
    for at, length in TELEMETRY_ZEROS:
        record[at:at + length] = bytes(length)
    for w in range(4):
        for offset, base, width in WHEEL_FIELDS:
            source = 380 + 100 * w + offset
            record[base + width * w:base + width * (w + 1)] = host[source:source + width]
    return record


def truncated(value, bits):
    """Toward zero; 0 for a value that is not a number or does not fit `bits` signed bits."""
    if math.isnan(value) or math.isinf(value):
        return 0
    whole = math.trunc(value)
    return whole if -(1 << (bits - 1)) <= whole < (1 << (bits - 1)) else 0


def float_at(data, at):
    return struct.unpack_from("<f", data, at)[0]  # exact in a Python (double) float


def after_scoring(record, host, entries):
    record = bytearray(record)
    count = struct.unpack_from("<i", host, 88)[0]
    for i in range(max(count, 0)):
        e = ENTRY_SIZE * i
        if entries[e + 148]:
            sector = struct.unpack("<b", entries[e + 98:e + 99])[0]
            renumbered = 2 if sector == 0 else struct.unpack("<b", bytes([(sector - 1) & 0xFF]))[0]
            record[200:204] = struct.pack("<i", renumbered)
            record[536:568] = entries[e + 112:e + 144]
            record[1160:1162] = struct.pack("<H", i & 0xFFFF)
            record[4:8] = host[68:72]
            record[60] = entries[e + 99]
        if i < 64:
            record[584 + i] = entries[e + 151]
            distance = truncated(float_at(entries, e + 100), 32)
            behind = truncated(float_at(entries, e + 184) * 100.0, 32)
            best = truncated(float_at(entries, e + 120) * 100.0, 64)
            record[648 + 2 * i:650 + 2 * i] = struct.pack("<H", distance & 0xFFFF)
            record[776 + 2 * i:778 + 2 * i] = struct.pack("<H", behind & 0xFFFF)
            record[904 + 4 * i:908 + 4 * i] = struct.pack("<I", best & 0xFFFFFFFF)
    for at, source, length in SESSION_SPANS:
        record[at:at + length] = host[source:source + length]
    record[136] = count & 0xFF
    return record


# The host's `hammer` command: call k fills every byte of its host record with the byte k (the
# scoring record keeps its vehicle count at 88 and the entries' address at 488).

def hammer_telemetry(k):
    return bytes([k]) * TELEMETRY_SIZE


def hammer_scoring(m, cars):
    host = bytearray([m]) * SCORING_SIZE
    host[88:92] = struct.pack("<i", cars)
    host[488:492] = bytes(4)  # an address; the update never reads it as a value
    return host, bytes([m]) * (ENTRY_SIZE * cars)
