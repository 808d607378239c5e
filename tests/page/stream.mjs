// What the page's node tests share: the page's own record decoder on the build's field table,
// and the recorded stream from the simulated host (the listener's recording: arrival time and
// bytes of every datagram).
import fs from "node:fs";
import { createCodec } from "../../tools/page/src/record_codec.mjs";
import { loadLayout } from "./synthetic_race.mjs";

export const streamPath = process.env.CORVANTIS_PAGE_STREAM;

export function pageModule(name) {
  return new URL("../../tools/page/src/" + name, import.meta.url).href;
}

export function recordDecoder() {
  return createCodec(loadLayout());
}

// Every datagram of a recording: { arrival (s), buffer (ArrayBuffer) }.
export function readRecording(file) {
  const all = fs.readFileSync(file);
  if (all.toString("latin1", 0, 8) !== "CORVREC1") throw new Error(file + " is not a recording");
  const datagrams = [];
  let at = 8;
  while (all.length - at >= 20) {
    const arrival = Number(all.readBigUInt64LE(at)) / 1e6;
    const length = all.readUInt32LE(at + 16);
    if (all.length - at - 20 < length) break;
    const bytes = all.subarray(at + 20, at + 20 + length);
    datagrams.push({ arrival, buffer: bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + length) });
    at += 20 + length;
  }
  return datagrams;
}

// The stream's plug-in records, decoded: { arrival, buffer, r }.
export function recordedStream() {
  if (!streamPath) throw new Error("CORVANTIS_PAGE_STREAM is unset: run through ctest");
  const R = recordDecoder();
  return readRecording(streamPath)
    .filter((d) => R.kind(d.buffer) === "record")
    .map((d) => ({ arrival: d.arrival, buffer: d.buffer, r: R.decode(d.buffer) }));
}
