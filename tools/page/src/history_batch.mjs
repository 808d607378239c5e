// A batch of the race so far, as a bridge fed by the broker sends it to a page opened late: many
// datagrams in one binary message of /live (tools/web/history_batch.h), each with the rig's
// time of its arrival there and how many are still to come after it. Pure.
//
//   import { splitBatch } from "./history_batch.mjs";
//   splitBatch(buffer)   // [{ data (ArrayBuffer), arrival (rig's Unix ms), behind }], or null
//                        // for a message that is no batch (a datagram)
const magic = [0x43, 0x56, 0x42, 0x31];  // "CVB1"
const entryHead = 16;                     // uint32 length, float64 arrival, uint32 behind

export function splitBatch(buffer) {
  const bytes = new Uint8Array(buffer);
  if (bytes.length < magic.length || magic.some((b, i) => bytes[i] !== b)) return null;
  const view = new DataView(buffer);
  const entries = [];
  for (let at = magic.length; at + entryHead <= bytes.length;) {
    const length = view.getUint32(at, true);
    const start = at + entryHead;
    if (start + length > bytes.length) break;  // cut short: what is whole is kept
    entries.push({ data: buffer.slice(start, start + length), arrival: view.getFloat64(at + 4, true),
                   behind: view.getUint32(at + 12, true) });
    at = start + length;
  }
  return entries;
}
