// Strategy in a timed race: the plan's rules in a table, then the race model in a race with
// stops against the race generator's truth: the fuel that truly finishes the race with the
// margin (the laps started before the time runs out, with the stops made), the last lap the
// fuel in the tank reached with the margin, and the lap the call to box comes on.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createCodec } from "../../tools/page/src/record_codec.mjs";
import { createRaceModel } from "../../tools/page/src/race_model.mjs";
import { plan } from "../../tools/page/src/race/strategy.mjs";
import { loadLayout, syntheticRace } from "./synthetic_race.mjs";

const layout = loadLayout();
const codec = createCodec(layout);

// 2 l a lap of 100 s, halfway round lap 5 with 10 l (11 l when it began), 975 s to go: the lap
// under way and 10 more to race, 9 if a stop of 30 s is made.
const base = { fuelPerLap: 2, pace: 100, litres: 10, lap: 5, lapShare: 0.5, lapStartLitres: 11, now: 1000,
               endTime: 1975, marginLaps: 1, stopCost: 30, tank: 60, mostHeld: 50 };
const cases = [
  ["the stop costs a lap: 9.5 laps and the margin, less the tank", {}, { fuelToAdd: 11, lastStopLap: 8, stopsToEnd: 1 }],
  ["the tank lasts", { litres: 40, lapStartLitres: 41 }, { fuelToAdd: 0, lastStopLap: null, stopsToEnd: 0 }],
  // 40.5 laps and the margin is 83 l less 10: four stops of 30 s cost a lap, and 4 × 18 l reach.
  ["a 20 l tank: four stops", { tank: 20, mostHeld: 20, endTime: 4975 }, { fuelToAdd: 71, lastStopLap: 8, stopsToEnd: 4 }],
  ["the tank's size not set, one stop surely enough", { tank: null }, { fuelToAdd: 11, lastStopLap: 8, stopsToEnd: 1 }],
  ["the tank's size not set, more than it has held", { tank: null, mostHeld: 12 },
   { fuelToAdd: null, lastStopLap: 8, stopsToEnd: null }],
  ["the stop's time not known", { stopCost: null }, { fuelToAdd: null, lastStopLap: 8, stopsToEnd: null }],
  ["a margin of 2.5 laps", { marginLaps: 2.5 }, { fuelToAdd: 14, lastStopLap: 7, stopsToEnd: 1 }],
  // 1.5 l burnt of the lap under way: half a litre to its end, however far round it is.
  ["the lap's fuel burnt so far counts, not its distance", { lapStartLitres: 11.5 },
   { fuelToAdd: 10.5, lastStopLap: 8, stopsToEnd: 1 }],
  ["the margin eaten already: this lap", { litres: 2, lapStartLitres: 2.5 }, { fuelToAdd: 19.5, lastStopLap: 5, stopsToEnd: 1 }],
  ["no fuel per lap yet", { fuelPerLap: null }, { fuelToAdd: null, lastStopLap: null, stopsToEnd: null }],
  ["an untimed session", { endTime: 0 }, { fuelToAdd: null, lastStopLap: null, stopsToEnd: null }],
];

for (const [name, change, want] of cases) {
  test("strategy plan: " + name, () => {
    assert.deepEqual(plan({ ...base, ...change }), want);
  });
}

// 0.72 l a lap of about 28.3 s from 6 l; 2 l at the first stop, on lap 5; the second, on lap
// 10, the last the fuel reaches with a lap to spare. The time runs out at 410 s, in lap 13:
// counting the second stop's 21 s, lap 14 never starts.
const endTime = 410;
const race = syntheticRace(layout, { laps: 14, fuel: 6, endTime,
                                     stops: [{ lap: 5, litres: 2, standing: 8 }, { lap: 10, litres: 3, standing: 8 }] });

// The race model's state halfway round each lap, and the laps it called to box on.
function halfway(model) {
  const seen = new Map(), boxed = new Set();
  for (const { bytes, arrived } of race.datagrams) {
    const r = codec.decode(bytes);
    const state = model.feed(r, arrived);
    if (state.boxThisLap) boxed.add(state.lap);
    if (!seen.has(r.lapNumber) && r.sessionTime - r.lapStartTime > 14)
      seen.set(r.lapNumber, { ...state, fuel: r.fuel });
  }
  return { seen, boxed: [...boxed] };
}

test("strategy: fuel to add, the last lap to stop and the call to box against the race's truth", () => {
  const { seen, boxed } = halfway(createRaceModel());
  const lap = (n) => race.laps[n - 1];
  const lastRaced = race.laps.filter((l) => l.start < endTime).at(-1).number;
  for (let n = 3; n <= 9; ++n) {
    const state = seen.get(n);
    const perLap = lap(n - 1).fuelUsed;
    // The laps the fuel at the lap's start lasts with a lap to spare: this one the first.
    assert.equal(state.lastStopLap, n - 1 + Math.floor(lap(n).fuelStart / perLap - 1), "lap " + n);
    if (n < 7) continue;  // the first stop is measured when its out-lap (6) has ended
    // What the car truly burns from here to the flag, and a lap's more.
    const rest = state.fuel - (lap(n).fuelStart - lap(n).fuelUsed);
    let burn = rest;
    for (let k = n + 1; k <= lastRaced; ++k) burn += lap(k).fuelUsed;
    const want = burn + perLap - state.fuel;
    assert.ok(Math.abs(state.fuelToAdd - want) < 0.01 * want, "lap " + n + ": " + state.fuelToAdd + " vs " + want);
    // Blind to the stop's time, it would fill for a lap more.
    assert.ok(Math.abs(state.fuelToFinish - state.fuelToAdd - perLap) < 0.02, "lap " + n);
    assert.equal(state.stopsToEnd, 1);
    assert.equal(state.stopCostFrom, "measured");
  }
  assert.deepEqual([seen.get(11).lastStopLap, seen.get(11).stopsToEnd, seen.get(11).fuelToAdd], [null, 0, 0]);
  assert.deepEqual(boxed.filter((n) => n <= lastRaced), [10]);
});

test("strategy: a stop's time set by the driver counts until a stop is measured, and again when set", () => {
  const model = createRaceModel();
  model.setStopCost(30);
  const { seen } = halfway(model);
  assert.deepEqual([seen.get(4).stopCost, seen.get(4).stopCostFrom], [30, "set"]);
  assert.notEqual(seen.get(4).fuelToAdd, null);
  assert.equal(seen.get(7).stopCostFrom, "measured");
  assert.ok(Math.abs(seen.get(7).stopCost - race.stops[0].cost) < 0.5);
  model.setStopCost(25);
  model.setTank(5);
  model.feed(codec.decode(race.datagrams.at(-1).bytes), race.datagrams.at(-1).arrived);
  assert.deepEqual([model.state.stopCost, model.state.stopCostFrom, model.state.tank], [25, "set", 5]);
});
