// The page's record codec over the build's field table: which datagrams are records, every
// field read by name at the offset the datagram's documentation gives, and the gap to the car
// ahead read as the plug-in sends it.
import assert from "node:assert/strict";
import test from "node:test";
import { pageModule } from "./stream.mjs";
import { loadLayout } from "./synthetic_race.mjs";

const { createCodec, gapSeconds } = await import(pageModule("record_codec.mjs"));
const layout = loadLayout();
const codec = createCodec(layout);

test("a gap reads in seconds, unset while the simulator has none, unsigned past int16", () => {
  const cases = [[0, 0], [123, 1.23], [32767, 327.67], [-1, null], [-69, null], [-100, null],
                 [-1000, null], [-1001, 645.35], [-25536, 400], [-32768, 327.68]];
  for (const [hundredths, seconds] of cases) assert.equal(gapSeconds(hundredths), seconds, String(hundredths));
});

function datagram(length, tag) {
  const bytes = new ArrayBuffer(length);
  if (length >= 4) new DataView(bytes).setFloat32(0, tag, true);
  return bytes;
}

test("a datagram's kind comes from its length and its tag", () => {
  const cases = [[1172, 306, "record"], [1500, 306, "record"], [1172, 0, "waiting"],
                 [1500, 0, "waiting"], [512, 9999, "link test"], [1500, 9999, "link test"],
                 [1172, 9999, "malformed"], [512, 306, "malformed"], [1171, 306, "malformed"],
                 [1172, 305, "malformed"], [2, 0, "malformed"], [0, 0, "malformed"]];
  for (const [length, tag, kind] of cases)
    assert.equal(codec.kind(datagram(length, tag)), kind, `${length} bytes, tag ${tag}`);
  assert.equal(codec.recordSize, 1172);
});

test("every field decodes by its name from the bytes at its documented offset", () => {
  for (const length of [1172, 1500]) {
    const bytes = datagram(length, 306);
    const view = new DataView(bytes);
    view.setFloat32(4, 754.5, true);             // sessionTime
    view.setInt32(8, -3, true);                  // lapNumber
    [1.5, -2.25, 3].forEach((v, i) => view.setFloat32(16 + 4 * i, v, true));  // position
    view.setInt8(53 + 2, -1);                    // sectorFlag[2]
    view.setUint8(136, 200);                     // vehicleCount
    view.setFloat32(300 + 4 * 19, 0.5, true);    // zeroWheels300: the last of 5 rows of 4
    view.setInt16(776, 123, true);               // timeBehindNext[0]
    view.setUint8(776 + 2 * 63, 0x40);           // timeBehindNext[63]: 40 9C, 400.00 s
    view.setUint8(776 + 2 * 63 + 1, 0x9c);
    view.setInt32(904 + 4 * 5, 9575, true);      // bestLapTime[5]
    view.setUint16(1160, 65535, true);           // playerIndex
    const r = codec.decode(bytes);
    assert.equal(r.sourceTag, 306);
    assert.equal(r.sessionTime, 754.5);
    assert.equal(r.lapNumber, -3);
    assert.deepEqual(r.position, [1.5, -2.25, 3]);
    assert.deepEqual(r.sectorFlag, [0, 0, -1]);
    assert.equal(r.vehicleCount, 200);
    assert.equal(r.zeroWheels300.length, 20);
    assert.equal(r.zeroWheels300[19], 0.5);
    assert.equal(r.timeBehindNext.length, 64);
    assert.equal(r.timeBehindNext[0], 123);
    assert.equal(r.timeBehindNext[63], -25536);
    assert.equal(gapSeconds(r.timeBehindNext[63]), 400);
    assert.equal(r.bestLapTime[5], 9575);
    assert.equal(r.playerIndex, 65535);
  }
  assert.equal(codec.unitOf("timeBehindNext"), "0.01 s");
  assert.equal(codec.unitOf("noSuchField"), undefined);
});

test("a field table with a type the codec cannot read is refused", () => {
  const odd = { ...layout, fields: [...layout.fields, { ...layout.fields[1], name: "odd", type: "int64" }] };
  assert.throws(() => createCodec(odd), /odd has unknown type int64/);
});
