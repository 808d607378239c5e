"use strict";
// Reads the plug-in's datagram. Every offset, element size and type comes from RECORD_LAYOUT,
// which the build generates from the record declaration the plug-in is compiled with, so the
// page decodes exactly what the plug-in sends. The datagram is little-endian throughout.
const CorvantisRecord = (() => {
  const readers = {
    float: (view, at) => view.getFloat32(at, true),
    int32: (view, at) => view.getInt32(at, true),
    int16: (view, at) => view.getInt16(at, true),
    uint16: (view, at) => view.getUint16(at, true),
    int8: (view, at) => view.getInt8(at),
    uint8: (view, at) => view.getUint8(at),
  };

  const fields = RECORD_LAYOUT.fields.map((field) => {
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
  });
  const byName = Object.fromEntries(fields.map((field) => [field.name, field]));
  const recordSize = RECORD_LAYOUT.recordSize;

  // The plug-in sends the record alone or padded to the extended size; the link test sends its
  // own size or the extended one. The tag is the record's first field.
  const pluginLengths = [recordSize, RECORD_LAYOUT.extendedSize];
  const linkTestLengths = [RECORD_LAYOUT.linkTestSize, RECORD_LAYOUT.extendedSize];
  const pluginTag = RECORD_LAYOUT.pluginTag;
  const linkTestTag = RECORD_LAYOUT.linkTestTag;
  const tagField = fields[0];

  function tagOf(view) {
    return view.byteLength >= tagField.offset + tagField.step ? tagField.read(view, tagField.offset) : NaN;
  }

  // "record", "waiting" (the plug-in's record before the simulator's first update: all zero),
  // "link test" or "malformed".
  function kind(buffer) {
    const view = new DataView(buffer);
    const tag = tagOf(view);
    if (pluginLengths.includes(buffer.byteLength)) {
      if (tag === pluginTag) return "record";
      if (tag === 0) return "waiting";
    }
    if (linkTestLengths.includes(buffer.byteLength) && tag === linkTestTag) return "link test";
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
})();
