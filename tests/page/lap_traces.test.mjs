// Lap traces from small hand-made streams: a car at a steady speed, so that the true time at
// every distance is known exactly.
import assert from "node:assert/strict";
import test from "node:test";
import { pageModule } from "./stream.mjs";

const { createTraceRecorder, isWhole } = await import(pageModule("lap_traces.mjs"));

const lapLength = 100;
const speed = 20;  // m/s: 5 s a lap

// Samples every `every` seconds from `from` s on the session clock (lap 0 before 0 s), lap 1
// starting at 0 s.
function steady({ every = 0.13, from = -1, until = 12, skip = () => false, gear = () => 3 } = {}) {
  const samples = [];
  for (let clock = from; clock < until; clock += every) {
    const covered = clock * speed;
    const lap = 1 + Math.floor(covered / lapLength);
    const distance = covered - (lap - 1) * lapLength;
    if (skip(clock)) continue;
    samples.push({ lap, distance, time: distance / speed, clock,
                   values: { speed, throttle: distance / lapLength, brake: 0, clutch: 0, steering: 0,
                             gear: gear(distance), rpm: 5000, x: distance, z: 0 } });
  }
  return samples;
}

function record(samples) {
  const recorder = createTraceRecorder();
  const finished = [];
  for (const s of samples) {
    const trace = recorder.add(s, lapLength);
    if (trace && trace.lap >= 1) finished.push(trace);
  }
  return finished;
}

test("a steady lap's trace holds the true time and values at every grid point", () => {
  const [one, two] = record(steady());
  for (const trace of [one, two]) {
    assert.ok(isWhole(trace));
    assert.ok(Math.abs(trace.lapTime - 5) < 1e-9);
    for (let i = 0; i < trace.count; ++i) {
      const d = Math.min(i * trace.step, lapLength);
      assert.ok(Math.abs(trace.values.time[i] - d / speed) < 1e-5, `${d} m: ${trace.values.time[i]}`);
      // The throttle here rises through the lap and drops at the line.
      if (d > 0 && d < lapLength) assert.ok(Math.abs(trace.values.throttle[i] - d / lapLength) < 1e-5);
    }
  }
});

test("the gear at a grid point is the one engaged on the way to it, never a blend", () => {
  const [trace] = record(steady({ gear: (d) => (d < 42 ? 2 : 3) }));
  const gears = Array.from(trace.values.gear);
  assert.deepEqual(new Set(gears), new Set([2, 3]));
  assert.equal(gears[Math.floor(40 / trace.step)], 2);
  assert.equal(gears[Math.floor(50 / trace.step)], 3);
});

test("laps with a hole or seen from mid-lap are not whole", () => {
  const cases = [
    { name: "records lost for 2.5 s of lap 2", skip: (t) => t > 6 && t < 8.5, lap: 2 },
    { name: "first seen 3 s into lap 1", from: 3, lap: 1 },
  ];
  for (const c of cases) {
    const traces = record(steady(c));
    const trace = traces.find((t) => t.lap === c.lap);
    assert.equal(isWhole(trace), false, c.name);
    assert.ok(traces.filter((t) => t.lap !== c.lap).every(isWhole), c.name);
  }
});

test("a distance that goes back (a snap to the simulator's) never rewrites the trace", () => {
  const samples = steady();
  const back = samples.findIndex((s) => s.distance > 50 && s.lap === 1);
  samples.splice(back + 1, 0, Object.assign({}, samples[back], { distance: samples[back].distance - 3 }));
  const [trace] = record(samples);
  assert.ok(isWhole(trace));
  for (let i = 0; i < trace.count; ++i)
    assert.ok(Math.abs(trace.values.time[i] - Math.min(i * trace.step, lapLength) / speed) < 1e-5);
});
