// The overlay's columns, the CSV export and the store's choice of session, from small traces.
import assert from "node:assert/strict";
import test from "node:test";
import { pageModule } from "./stream.mjs";

const { channelColumns, defaultChoice, deltaColumns } = await import(pageModule("overlay.mjs"));
const { lapCsv } = await import(pageModule("lap_csv.mjs"));
const { sameStoredSession, sessionKey } = await import(pageModule("race/session.mjs"));
const { gridPoints } = await import(pageModule("lap_traces.mjs"));

// A 20 m lap driven at a steady `speed` m/s.
function steadyTrace(speed, lap = 1) {
  const count = gridPoints(20);
  const values = {};
  for (const name of ["time", "speed", "throttle", "brake", "clutch", "steering", "gear", "rpm", "x", "z"])
    values[name] = new Float32Array(count);
  for (let i = 0; i < count; ++i) {
    values.time[i] = (i * 5) / speed;
    values.speed[i] = speed;
    values.throttle[i] = 0.5;
    values.steering[i] = -0.25;
    values.gear[i] = 4;
    values.rpm[i] = 6000;
    values.x[i] = i * 5;
  }
  return { lap, lapLength: 20, step: 5, count, values, filled: count, holes: 0, lapTime: 20 / speed };
}

test("the time difference grows as the slower lap loses time to the first chosen", () => {
  const [distance, reference, slower] = deltaColumns([steadyTrace(10), steadyTrace(8)]);
  assert.deepEqual(distance, [0, 5, 10, 15, 20]);
  assert.deepEqual(reference, [0, 0, 0, 0, 0]);
  slower.forEach((delta, i) => assert.ok(Math.abs(delta - (distance[i] / 8 - distance[i] / 10)) < 1e-6));
});

test("a channel's columns are on the shared grid, scaled, with gaps where a lap has none", () => {
  const partial = steadyTrace(10);
  partial.values.speed[0] = NaN;
  const [, a, b] = channelColumns([steadyTrace(10), partial], "speed", (v) => v * 3.6);
  assert.deepEqual(a, [36, 36, 36, 36, 36]);
  assert.deepEqual(b, [null, 36, 36, 36, 36]);
});

test("an overlay opens with the best lap and the last", () => {
  const laps = [1, 2, 3, 4].map((number) => ({ number }));
  const cases = [[laps[1], [2, 4]], [laps[3], [4]], [null, [4]]];
  for (const [best, chosen] of cases) assert.deepEqual(defaultChoice(laps, best), chosen);
  assert.deepEqual(defaultChoice([], null), []);
});

test("a lap as CSV: a row per grid point, units in the header names, gaps left empty", () => {
  const trace = steadyTrace(10);
  trace.values.rpm[2] = NaN;
  const lines = lapCsv(trace).split("\r\n");
  assert.equal(lines[0], "distance_m,time_s,speed_kmh,throttle_pct,brake_pct,clutch_pct,steering_pct,gear,rpm,x_m,z_m,lap_length_m,lap_time_s");
  assert.equal(lines[1], "0,0.000,36.00,50.0,0.0,0.0,-25.0,4,6000,0.00,0.00,20.00,2.000");
  assert.equal(lines[3], "10,1.000,36.00,50.0,0.0,0.0,-25.0,4,,10.00,0.00,20.00,2.000");
  trace.lapTime = NaN;
  assert.equal(lapCsv(trace).split("\r\n")[1], "0,0.000,36.00,50.0,0.0,0.0,-25.0,4,6000,0.00,0.00,20.00,");
  assert.equal(lines.length, trace.count + 2);
  assert.equal(lines[lines.length - 1], "");
});

test("a kept session goes on only when it is the one under way", () => {
  const session = (lapLength, number, time) => ({ number, lapLength, endTime: 3600, time });
  const stored = { key: sessionKey(session(4200, 10)), time: 600, lastLap: 7, bestSimulatorTime: 80.5 };
  const cases = [
    // lap length, number, session time, lap under way, the simulator's best lap: the same one?
    [4200, 10, 900, 10, 80.5, true], [4200, 10, 600, 7, 80.1, true], [4200, 10, 599.5, 7, 80.5, true],
    [4200, 10, 120, 2, 80.5, false], [4200, 11, 900, 10, 80.5, false], [3600, 10, 900, 10, 80.5, false],
    // Restarted while the page was away: fewer laps, or a best lap slower than one it had timed.
    [4200, 10, 900, 5, 80.5, false], [4200, 10, 900, 10, 81.2, false], [4200, 10, 900, 10, -1, false],
  ];
  for (const [lapLength, number, time, lap, best, expected] of cases)
    assert.equal(sameStoredSession(stored, session(lapLength, number, time), lap, best), expected,
                 `${lapLength} ${number} ${time} ${lap} ${best}`);
  assert.equal(sameStoredSession(null, session(4200, 10, 900), 10, 80), false);
});
