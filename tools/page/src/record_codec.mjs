// Reads the plug-in's datagram from the record's field table (record_layout.json, which the
// build generates from the record declaration the plug-in is compiled with), so a reader decodes
// exactly what the plug-in sends. The datagram is little-endian throughout. Pure: the page uses
// it through record.mjs, node with the build's record_layout.json.
//
//   import { createCodec, gapSeconds } from "./record_codec.mjs";
//   const codec = createCodec(layout);  // { kind(buffer), decode(buffer), unitOf(name), recordSize }
//   gapSeconds(r.timeBehindNext[i])     // seconds to the car ahead, or null while unset

const readers = {
  float: (view, at) => view.getFloat32(at, true),
  int32: (view, at) => view.getInt32(at, true),
  int16: (view, at) => view.getInt16(at, true),
  uint16: (view, at) => view.getUint16(at, true),
  int8: (view, at) => view.getInt8(at),
  uint8: (view, at) => view.getUint8(at),
};

function fieldReader(field) {
  const read = readers[field.type];
  if (!read) throw new Error("record field " + field.name + " has unknown type " + field.type);
  return {
    name: field.name,
    offset: field.offset,
    step: field.elementSize,
    count: field.rows * field.columns,
    single: field.names === "single",
    unit: field.unit,
    read,
  };
}

export function createCodec(layout) {
  const fields = layout.fields.map(fieldReader);
  const byName = Object.fromEntries(fields.map((field) => [field.name, field]));
  const recordSize = layout.recordSize;
  // The plug-in sends the record alone or padded to the extended size; the link test sends its
  // own size or the extended one. The tag is the record's first field.
  const pluginLengths = [recordSize, layout.extendedSize];
  const linkTestLengths = [layout.linkTestSize, layout.extendedSize];
  const tagField = fields[0];

  function tagOf(view) {
    return view.byteLength >= tagField.offset + tagField.step ? tagField.read(view, tagField.offset) : NaN;
  }

  // "record", "waiting" (the plug-in's record before the simulator's first update: all zero),
  // "link test" or "malformed".
  function kind(buffer) {
    const tag = tagOf(new DataView(buffer));
    if (pluginLengths.includes(buffer.byteLength)) {
      if (tag === layout.pluginTag) return "record";
      if (tag === 0) return "waiting";
    }
    if (linkTestLengths.includes(buffer.byteLength) && tag === layout.linkTestTag) return "link test";
    return "malformed";
  }

  // Every field by its declared name: a number for a single value, an array of numbers (row
  // after row) for an array field.
  function decode(buffer) {
    const view = new DataView(buffer, 0, recordSize);
    const record = {};
    for (const field of fields) {
      if (field.single) {
        record[field.name] = field.read(view, field.offset);
        continue;
      }
      const values = new Array(field.count);
      for (let i = 0; i < field.count; ++i) values[i] = field.read(view, field.offset + i * field.step);
      record[field.name] = values;
    }
    return record;
  }

  function unitOf(name) {
    const field = byName[name];
    return field ? field.unit : undefined;
  }

  return { kind, decode, unitOf, recordSize };
}

// The gap to the car ahead (timeBehindNext, int16 hundredths of a second) in seconds, or null
// while the simulator has none. The plug-in keeps the low 16 bits of a gap that may pass
// 327.67 s, which a signed read shows far below zero (400.00 s reads -25536): those read
// unsigned. The simulator's own small negatives (-1.0 s unset reads -100) mean no gap yet.
const unsetBelow = -1000;  // hundredths: -10.00 s to -0.01 s are the simulator's unset values

export function gapSeconds(hundredths) {
  if (hundredths >= 0) return hundredths / 100;
  if (hundredths >= unsetBelow) return null;
  return (hundredths + 65536) / 100;
}
