// Strategy in a timed race: the plan's rules in a table.
import { test } from "node:test";
import assert from "node:assert/strict";
import { plan } from "../../tools/page/src/race/strategy.mjs";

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
  ["the margin eaten already: this lap", { lapStartLitres: 2.5 }, { fuelToAdd: 11, lastStopLap: 5, stopsToEnd: 1 }],
  ["no fuel per lap yet", { fuelPerLap: null }, { fuelToAdd: null, lastStopLap: null, stopsToEnd: null }],
  ["an untimed session", { endTime: 0 }, { fuelToAdd: null, lastStopLap: null, stopsToEnd: null }],
];

for (const [name, change, want] of cases) {
  test("strategy plan: " + name, () => {
    assert.deepEqual(plan({ ...base, ...change }), want);
  });
}
