// The stints the race model makes of a race with stops, against the race generator's truth: its
// lap times and fuel, the tyres it sent in the first and last datagram of each lap, and the
// pace its tyres lose a lap.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createCodec } from "../../tools/page/src/record_codec.mjs";
import { createRaceModel } from "../../tools/page/src/race_model.mjs";
import { fitSlope } from "../../tools/page/src/race/stints.mjs";
import { loadLayout, syntheticRace } from "./synthetic_race.mjs";

const layout = loadLayout();
const codec = createCodec(layout);

function run(race) {
  const model = createRaceModel();
  for (const { bytes, arrived } of race.datagrams) model.feed(codec.decode(bytes), arrived);
  return model.state;
}

const mean = (values) => values.reduce((a, b) => a + b, 0) / values.length;
const near = (got, want, within, what) => assert.ok(Math.abs(got - want) <= within, what + ": " + got + " vs " + want);

test("stints: laps, pace, its loss, fuel and tyres from stop to stop", () => {
  // Tyres that lose 0.4 % of their speed each lap of a stint (about 0.11 s a lap), new at each
  // stop; a lap a little off here and there.
  const wobble = [0, 0, 0.004, -0.003, 0.002, 0, -0.002, 0.003, 0, 0.001, -0.001, 0, 0.002, 0];
  const race = syntheticRace(layout, { laps: 14, wear: 0.004, pace: (lap) => 1 + (wobble[lap] ?? 0),
                                       stops: [{ lap: 5, litres: 30, standing: 8 }, { lap: 10, litres: 12, standing: 5 }] });
  const { stints } = run(race);
  // The model closes a lap at the next one's start: lap 14 is under way at the end.
  assert.deepEqual(stints.map((s) => [s.firstLap, s.lastLap, s.laps, s.open]),
                   [[1, 5, 5, false], [6, 10, 5, false], [11, 13, 3, true]]);
  const truthLap = (n) => race.laps[n - 1];
  // Clean: not lap 1 (the stream begins in it), not an in-lap or an out-lap.
  const cleanOf = [[2, 3, 4], [7, 8, 9], [12, 13]];
  stints.forEach((stint, i) => {
    const clean = cleanOf[i].map(truthLap);
    const times = clean.map((l) => l.time);
    assert.equal(stint.cleanLaps, clean.length);
    near(stint.best, Math.min(...times), 0.002, "best of stint " + stint.number);
    near(stint.average, mean(times), 0.002, "average of stint " + stint.number);
    const sorted = [...times].sort((a, b) => a - b), half = sorted.length >> 1;
    near(stint.median, sorted.length % 2 ? sorted[half] : mean(sorted.slice(half - 1, half + 1)), 0.002, "median");
    near(stint.fuelPerLap, mean(clean.map((l) => l.fuelUsed)), 0.005, "fuel per lap");
    if (clean.length >= 3) {
      near(stint.paceLoss, fitSlope(clean.map((l) => l.number), times), 0.002, "pace loss of stint " + stint.number);
      // The tyres' loss, told apart from the laps' wobble: about 0.4 % of a 28.3 s lap.
      near(stint.paceLoss, 0.004 * 28.3, 0.05, "the tyres' loss");
    } else {
      assert.equal(stint.paceLoss, null);
    }
    // The stream begins in lap 1: the page did not see its start.
    assert.deepEqual(stint.start, i === 0 ? null : race.tyres[stint.firstLap].start, "tyres at the start of stint " + stint.number);
    // A stint ended in a stop ends with the tyres the car came in on: new ones go on at the box.
    const { cameIn, end } = race.tyres[stint.lastLap];
    assert.deepEqual(stint.end, stint.open ? end : cameIn, "tyres at the end of stint " + stint.number);
    if (!stint.open) assert.notDeepEqual(cameIn, end);
  });
});

test("stints: a race joined mid-lap has no tyres for the first stint's start; a new car starts a stint", () => {
  const joined = run(syntheticRace(layout, { laps: 5, joinAt: 20, stops: [{ lap: 2, litres: 10, standing: 4 }] })).stints;
  assert.deepEqual(joined.map((s) => [s.firstLap, s.lastLap]), [[1, 2], [3, 4]]);
  assert.equal(joined[0].start, null);
  assert.notEqual(joined[0].end, null);
  assert.notEqual(joined[1].start, null);
  const changed = run(syntheticRace(layout, { laps: 5, newCarAt: 80 })).stints;
  assert.deepEqual(changed.map((s) => [s.car, s.firstLap, s.lastLap]), [[1, 1, 2], [2, 1, 4]]);
});

test("stints: the fit's slope, and none through fewer than three laps", () => {
  const cases = [
    [[1, 2, 3], [90, 90.1, 90.2], 0.1],
    [[2, 3, 5, 9], [80, 79.5, 78.5, 76.5], -0.5],
    [[4, 5, 6], [60, 61, 60], 0],
    [[1, 2], [90, 91], null],
    [[3, 3, 3], [90, 91, 92], null],
  ];
  for (const [xs, ys, slope] of cases) {
    const got = fitSlope(xs, ys);
    if (slope === null) assert.equal(got, null, xs.join());
    else near(got, slope, 1e-9, xs.join());
  }
});
