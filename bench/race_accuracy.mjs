// node bench/race_accuracy.mjs RECORDING TRUTH_CSV  (CORVANTIS_BUILD names the build)
// Feeds a recording of the plug-in's datagrams to the race model and compares what it gives
// with the simulated host's truth. Each datagram is matched to the host's step by the position
// its telemetry shows (the session time moves only with scoring); while that position stands
// still, by the time it has stood there on the arrival clock. Prints JSON.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { createRaceModel } from "../tools/page/src/race_model.mjs";
import { createCodec } from "../tools/page/src/record_codec.mjs";

const [recording, truthFile] = process.argv.slice(2);
const layout = JSON.parse(readFileSync(join(process.env.CORVANTIS_BUILD, "generated", "record_layout.json"), "utf8"));
const field = (name) => layout.fields.find((f) => f.name === name);
const position = field("position").offset, lapLength = field("lapLength").offset;

export function readRecording(bytes) {
  const out = [];
  if (bytes.toString("latin1", 0, 8) !== "CORVREC1") throw new Error("not a recording");
  for (let at = 8; at + 20 <= bytes.length;) {
    const micros = Number(bytes.readBigUInt64LE(at));
    const length = bytes.readUInt32LE(at + 16);
    const data = bytes.subarray(at + 20, at + 20 + length);
    at += 20 + length;
    if ((length === layout.recordSize || length === 1500) && data.readFloatLE(0) === 306)
      out.push({ arrived: micros / 1000, data: new Uint8Array(data) });
  }
  return out;
}

const datagrams = readRecording(readFileSync(recording));
const lines = readFileSync(truthFile, "utf8").trim().split("\n").slice(1);
const n = lines.length;
const T = new Float64Array(n), LAP = new Int32Array(n), D = new Float64Array(n), FUEL = new Float64Array(n);
const X = new Float64Array(n), Y = new Float64Array(n), Z = new Float64Array(n);
lines.forEach((line, i) => {
  const v = line.split(",");
  T[i] = +v[0]; LAP[i] = +v[1]; D[i] = +v[2]; FUEL[i] = +v[3]; X[i] = +v[4]; Y[i] = +v[5]; Z[i] = +v[6];
});
const L = Buffer.from(datagrams[0].data).readFloatLE(lapLength);

// Each lap's start (the line crossing, between two steps by distance), its rows and fuel.
const laps = new Map();
for (let i = 1; i < n; ++i) {
  if (LAP[i] === LAP[i - 1] + 1) {
    const before = L - D[i - 1], share = before / (before + D[i]);
    laps.set(LAP[i], { first: i, start: T[i - 1] + share * (T[i] - T[i - 1]),
                       fuel: FUEL[i - 1] + share * (FUEL[i] - FUEL[i - 1]) });
  }
}
for (const [number, lap] of laps) {
  const next = laps.get(number + 1);
  if (next) { lap.time = next.start - lap.start; lap.used = lap.fuel - next.fuel; lap.last = next.first - 1; }
}
// True time into lap `number` at `distance`.
function timeInto(number, distance) {
  const lap = laps.get(number);
  if (!lap || lap.last === undefined) return null;
  let lo = lap.first, hi = lap.last;
  if (distance <= D[lo]) return T[lo] - lap.start - (D[lo] - distance) / Math.max(1, (D[lo + 1] - D[lo]) / (T[lo + 1] - T[lo]));
  if (distance >= D[hi]) return lap.time;
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (D[mid] <= distance) lo = mid; else hi = mid;
  }
  return T[lo] + (distance - D[lo]) / (D[hi] - D[lo]) * (T[hi] - T[lo]) - lap.start;
}

const model = createRaceModel();
const codec = createCodec(layout);
let cursor = 0;
const mid = [], ends = [];
let previous = null, standing = null;
// Within a centimetre: a car braking to a standstill creeps the last millimetres.
const samePlace = (i, j) => (X[i] - X[j]) ** 2 + (Y[i] - Y[j]) ** 2 + (Z[i] - Z[j]) ** 2 < 1e-4;
for (const { data, arrived } of datagrams) {
  const view = new DataView(data.buffer, data.byteOffset, data.byteLength);
  const px = view.getFloat32(position, true), py = view.getFloat32(position + 4, true), pz = view.getFloat32(position + 8, true);
  let best = -1, bestGap = Infinity;
  if (standing && standing.px === px && standing.py === py && standing.pz === pz) {
    // The car shown standing still (or the simulator paused): the arrival clock moves the
    // moment on, no further than the truth has it standing there.
    best = cursor;
    while (best + 1 < n && samePlace(best + 1, standing.step) &&
           T[best + 1] <= T[standing.step] + (arrived - standing.arrived) / 1000) ++best;
    bestGap = 0;
  } else {
    for (let i = cursor; i < Math.min(n, cursor + 3000); ++i) {
      const gap = (X[i] - px) ** 2 + (Y[i] - py) ** 2 + (Z[i] - pz) ** 2;
      if (gap < bestGap) { bestGap = gap; best = i; }
      if (gap < 1e-4) break;
    }
    standing = best >= 0 && bestGap < 0.01 ? { px, py, pz, step: best, arrived } : null;
  }
  if (best >= 0 && bestGap < 0.01) cursor = best;
  const bytes = data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength);
  const state = model.feed(codec.decode(bytes), arrived);
  if (previous && state.lap === previous.lap + 1 && previous.delta !== null) {
    const lap = laps.get(previous.lap), ref = laps.get(previous.referenceLap);
    if (lap && ref && lap.time !== undefined) ends.push(Math.abs(previous.delta - (lap.time - ref.time)));
  } else if (state.delta !== null && best >= 0 && bestGap < 0.01 && LAP[best] === state.lap) {
    const now = T[best] - laps.get(LAP[best])?.start;
    const then = timeInto(state.referenceLap, D[best]);
    if (Number.isFinite(now) && then !== null) mid.push(Math.abs(state.delta - (now - then)));
  }
  previous = { lap: state.lap, delta: state.delta, referenceLap: state.referenceLap };
}

function summary(values) {
  const v = [...values].sort((a, b) => a - b);
  const at = (q) => v[Math.min(v.length - 1, Math.floor(q * v.length))];
  return { n: v.length, median: at(0.5), p99: at(0.99), max: v[v.length - 1] };
}
const clean = model.state.laps.filter((l) => l.clean && l.fuelUsed !== null).slice(-5);
const truthFuel = clean.reduce((a, l) => a + laps.get(l.number).used, 0) / clean.length;
const perLap = model.state.laps.filter((l) => l.clean).map((l) => Math.abs(l.fuelUsed - laps.get(l.number).used) / laps.get(l.number).used * 100);
console.log(JSON.stringify({
  lapEnd: summary(ends), midLap: summary(mid),
  fuel: { model: model.state.fuelPerLap, truth: truthFuel, laps: clean.length,
          errorPercent: Math.abs(model.state.fuelPerLap - truthFuel) / truthFuel * 100,
          worstLapPercent: Math.max(...perLap) },
  laps: model.state.laps.map((l) => l.number + (l.clean ? "" : "(" + Object.keys(l.marks).filter((k) => l.marks[k]).join(",") + ")")).join(" "),
}));
