#!/usr/bin/env python3
"""Writes the Wireshark dissector corvantis.lua from the record's field table.

    generate_dissector.py LAYOUT_JSON PREFERENCES_INI TEMPLATE OUTPUT

LAYOUT_JSON is the field table the build makes from the record's declaration; every field of
the dissector (name, offset, type, unit, element names) comes from it, so the dissector follows
the record. The port the dissector decodes by default is the Android_Port of PREFERENCES_INI
(the sample shipped with the plug-in)."""
import json
import re
import struct
import sys

# Integers that the plug-in converts from the simulator's floats: shown as sent and also in
# the unit a reader thinks in.
CONVERSIONS = {"0.01 s": ("seconds", "0.01", "s"), "m": ("metres", "1", "m")}
INTEGER_TYPES = {"int32", "int16", "uint16", "int8", "uint8"}
PART = re.compile(r"[A-Za-z0-9]+$")


def lua_string(text):
    escaped = text.replace("\\", "\\\\").replace('"', '\\"')
    if any(ord(c) < 0x20 for c in escaped):
        raise ValueError("control character in %r" % text)
    return '"%s"' % escaped


def suffix(unit):
    """A unit after the value: "180.25 kPa", but "0.5 (0 to 1)" for ranges and phrases."""
    if not unit:
        return ""
    return " (%s)" % unit if " " in unit or unit[0].isdigit() else " " + unit


def type_text(field):
    text = field["type"]
    if field["rows"] > 1:
        text += "[%d]" % field["rows"]
    if field["rows"] > 1 or field["columns"] > 1:
        text += "[%d]" % field["columns"]
    return text


def element_parts(field, element):
    """"tyrePressure_fl" -> ["fl"], "zeroWheels300_2_rl" -> ["2", "rl"], "gear" -> []."""
    name = field["name"]
    if not PART.match(name):
        raise ValueError("field name %r is not one word" % name)
    if element == name:
        return []
    if not element.startswith(name + "_"):
        raise ValueError("element %r of field %r" % (element, name))
    parts = element[len(name) + 1:].split("_")
    if not all(PART.match(p) for p in parts):
        raise ValueError("element name %r" % element)
    return parts


def description(offset, type_, unit):
    return "offset %d, %s%s" % (offset, type_, ", " + unit if unit else "")


def field_entry(field):
    name, unit = field["name"], field["unit"]
    if field["size"] != field["elementSize"] * len(field["elements"]):
        raise ValueError("field %r: size is not its elements" % name)
    lines = ["    {name = %s, offset = %d, size = %d, element_size = %d, type = %s," % (
                 lua_string(name), field["offset"], field["size"], field["elementSize"],
                 lua_string(field["type"])),
             "     suffix = %s, zero = %s, cars = %s," % (
                 lua_string(suffix(unit)), str(field["alwaysZero"]).lower(),
                 str(field["names"] == "cars").lower()),
             "     description = %s," % lua_string(description(field["offset"], type_text(field), unit))]
    if field["type"] in INTEGER_TYPES and unit in CONVERSIONS:
        converted, scale, converted_unit = CONVERSIONS[unit]
        lines.append("     convert = {name = %s, scale = %s, unit = %s}," % (
            lua_string(converted), scale, lua_string(converted_unit)))
    lines.append("     elements = {")
    for i, element in enumerate(field["elements"]):
        parts = element_parts(field, element)
        lines.append("        {abbrev = %s, label = %s, description = %s}," % (
            lua_string(".".join(["corvantis", name] + parts)),
            lua_string(" ".join([name] + parts)),
            lua_string(description(field["offset"] + i * field["elementSize"], field["type"], unit))))
    lines.append("     }},")
    return "\n".join(lines)


def tag_bits(tag):
    """A tag as the bit pattern the dissector compares, with its value: "0x43990000  -- 306.0"."""
    bits, = struct.unpack("<I", struct.pack("<f", tag))
    return "0x%08X  -- %r" % (bits, float(tag))


def sample_port(preferences_path):
    """Android_Port as the plug-in reads it: the digits after the key, cut to 16 bits."""
    with open(preferences_path, encoding="latin-1") as f:
        for line in f:
            match = re.match(r"Android_Port= *([0-9]+)", line)
            if match:
                return int(match.group(1)) & 0xFFFF
    raise ValueError("%s has no Android_Port" % preferences_path)


def main(layout_path, preferences_path, template_path, output_path):
    with open(layout_path, encoding="utf-8") as f:
        layout = json.load(f)
    fields = layout["fields"]
    by_name = {field["name"]: field for field in fields}
    if by_name["sourceTag"]["offset"] != 0 or by_name["vehicleCount"]["type"] != "uint8":
        raise ValueError("the dissector expects sourceTag at 0 and vehicleCount as one byte")
    with open(template_path, encoding="utf-8") as f:
        text = f.read()
    values = {
        "@RECORD_SIZE@": str(layout["recordSize"]),
        "@EXTENDED_SIZE@": str(layout["extendedSize"]),
        "@LINK_TEST_SIZE@": str(layout["linkTestSize"]),
        "@PLUGIN_TAG@": tag_bits(layout["pluginTag"]),
        "@LINK_TEST_TAG@": tag_bits(layout["linkTestTag"]),
        "@DEFAULT_PORT@": str(sample_port(preferences_path)),
        "@VEHICLE_COUNT_OFFSET@": str(by_name["vehicleCount"]["offset"]),
        "@RECORD_FIELDS@": "\n".join(field_entry(field) for field in fields),
    }
    for key, value in values.items():
        if key not in text:
            raise ValueError("the template has no " + key)
        text = text.replace(key, value)
    with open(output_path, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    main(*sys.argv[1:])
