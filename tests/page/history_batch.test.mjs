// The race so far in batches (history_batch.mjs), as the bridge writes them
// (tools/web/history_batch.h): each datagram back with its rig time and what is behind it; a
// datagram is no batch; a batch cut short keeps what is whole.
import { test } from "node:test";
import assert from "node:assert/strict";
import { splitBatch } from "../../tools/page/src/history_batch.mjs";

function batch(entries) {
  const parts = [Buffer.from("CVB1")];
  for (const { data, arrival, behind } of entries) {
    const head = Buffer.alloc(16);
    head.writeUInt32LE(data.length, 0);
    head.writeDoubleLE(arrival, 4);
    head.writeUInt32LE(behind, 12);
    parts.push(head, data);
  }
  const bytes = Buffer.concat(parts);
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length);
}

const entries = [
  { data: Buffer.alloc(1172, 1), arrival: 1734612345678.901, behind: 2 },
  { data: Buffer.alloc(1500, 2), arrival: 1734612345703.901, behind: 1 },
  { data: Buffer.alloc(512, 3), arrival: 1734612345728.901, behind: 0 },
];

test("each datagram of a batch comes back with its rig time and what is behind it", () => {
  const split = splitBatch(batch(entries));
  assert.equal(split.length, 3);
  split.forEach((d, i) => {
    assert.deepEqual(Buffer.from(d.data), entries[i].data);
    assert.equal(d.arrival, entries[i].arrival);
    assert.equal(d.behind, entries[i].behind);
  });
});

test("a datagram is no batch, and a batch cut short keeps what is whole", () => {
  const record = new ArrayBuffer(1172);
  new DataView(record).setFloat32(0, 306, true);
  assert.equal(splitBatch(record), null);
  assert.equal(splitBatch(new ArrayBuffer(2)), null);
  const whole = batch(entries);
  assert.equal(splitBatch(whole.slice(0, whole.byteLength - 10)).length, 2);
  assert.deepEqual(splitBatch(whole.slice(0, 4)), []);
});
