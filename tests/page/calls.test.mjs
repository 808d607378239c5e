// The spoken calls from sequences of race states: each call once per event, at the record it
// falls due, none in the pits, none again after a reload or for an event that stays on.
import assert from "node:assert/strict";
import test from "node:test";
import { pageModule } from "./stream.mjs";
import { loadLayout, syntheticRace } from "./synthetic_race.mjs";

const { callList, createCalls, spokenTime } = await import(pageModule("calls.mjs"));
const { createCodec } = await import(pageModule("record_codec.mjs"));
const { createRaceModel } = await import(pageModule("race_model.mjs"));

const lap = (number, time, clean = true) => ({ car: 1, number, time, simulatorTime: time, clean });

// Each step's state is the one before with the step's changes; `laps` replaces the session's
// laps in place (the model's array), `session` starts another one.
function said(steps, calls = createCalls()) {
  let state = { laps: [], lapChanges: 0, pit: false, lap: 1, fuelLapsLeft: null, timeLeft: null, yellowAhead: null };
  const out = [];
  steps.forEach((step, i) => {
    const { laps, session, ...changes } = step;
    state = { ...state, ...changes };
    if (session) state.laps = [...session];
    if (laps) {
      state.laps.splice(0, state.laps.length, ...laps);
      state.lapChanges += 1;
    }
    for (const call of calls.take(state)) out.push([i, call.words]);
  });
  return out;
}

const fuel = (...values) => values.map((fuelLapsLeft) => ({ fuelLapsLeft }));
const time = (...values) => values.map((timeLeft) => ({ timeLeft }));

const cases = [
  { name: "fuel at 3, 2 and 1 laps left, once each though the estimate wavers at the line",
    steps: fuel(3.6, 3.01, 2.99, 2.5, 3.02, 2.98, 2.001, 1.99, 0.99, 0.4, 0),
    want: [[2, "Fuel for 3 laps"], [7, "Fuel for 2 laps"], [8, "Fuel for 1 lap"]] },
  { name: "fuel first known below 3 laps: the call then, the next ones as they come",
    steps: fuel(null, 2.5, 2.4, 1.9), want: [[1, "Fuel for 3 laps"], [3, "Fuel for 2 laps"]] },
  { name: "a tank filled again is called afresh as it runs down",
    steps: fuel(2.9, 1.5, 25, 24, 2.9, 1.95), want: [[0, "Fuel for 3 laps"], [1, "Fuel for 2 laps"],
                                                      [4, "Fuel for 3 laps"], [5, "Fuel for 2 laps"]] },
  { name: "fuel rising a little below a full tank is no new tank",
    steps: fuel(2.9, 3.8, 2.95), want: [[0, "Fuel for 3 laps"]] },
  { name: "minutes left at 10, 5 and 1",
    steps: time(601, 600.01, 599.99, 540, 301, 299, 100, 61, 59.9, 0.5, 0),
    want: [[2, "10 minutes left"], [5, "5 minutes left"], [8, "1 minute left"]] },
  { name: "a page opened within a minute after the mark hears it; later, not",
    steps: time(250, 230), want: [[0, "5 minutes left"]] },
  { name: "no time left in a session run by laps",
    steps: time(null, null), want: [] },
  { name: "a yellow ahead: once each time the car comes to the sector before it",
    steps: [{ yellowAhead: 2 }, { yellowAhead: 2 }, { yellowAhead: null }, { yellowAhead: 2 },
            { lap: 2, yellowAhead: 3 }, { lap: 2, yellowAhead: 2 }, { lap: 3, yellowAhead: 2 }],
    want: [[0, "Yellow in sector 2"], [4, "Yellow in sector 3"], [5, "Yellow in sector 2"], [6, "Yellow in sector 2"]] },
  { name: "a personal best: a clean lap faster than every clean one before it",
    steps: [{ laps: [lap(1, 30)] }, { laps: [lap(1, 30), lap(2, 29.5)] }, { lapChanges: 3 },
            { laps: [lap(1, 30), lap(2, 29.5), lap(3, 29, false)] },
            { laps: [lap(1, 30), lap(2, 29.5), lap(3, 29, false), lap(4, 29.8)] },
            { laps: [lap(1, 30), lap(2, 29.5), lap(3, 29, false), lap(4, 29.8), lap(5, 89.456)] },
            { laps: [lap(1, 30), lap(2, 29.5), lap(3, 29, false), lap(4, 29.8), lap(5, 89.456), lap(6, 29.43)] }],
    want: [[1, "Personal best, 29.50"], [6, "Personal best, 29.43"]] },
  { name: "nothing in the pits; what is still on when the car leaves is said then",
    steps: [{ pit: true, yellowAhead: 1, timeLeft: 299 }, { pit: true, fuelLapsLeft: 2.5 }, { pit: false, timeLeft: 230 },
            { fuelLapsLeft: 20, yellowAhead: null }],
    want: [[2, "Yellow in sector 1"], [2, "Fuel for 3 laps"]] },
  { name: "a session carried on after a reload: what is on at once was heard before",
    steps: [{ session: [lap(1, 30), lap(2, 29)], lapChanges: 9, fuelLapsLeft: 2.5, timeLeft: 280, yellowAhead: 3 },
            { fuelLapsLeft: 1.9 }],
    want: [[1, "Fuel for 2 laps"]] },
  { name: "box this lap: once on the last lap to come in on, again if the car stays out a lap",
    steps: [{ lap: 14, boxThisLap: false }, { boxThisLap: true }, { boxThisLap: true }, { boxThisLap: false },
            { lap: 15, boxThisLap: true }],
    want: [[1, "Box this lap"], [4, "Box this lap"]] },
  { name: "another session: its calls afresh",
    steps: [{ timeLeft: 590 }, { session: [] }, { timeLeft: 589 }],
    want: [[0, "10 minutes left"], [1, "10 minutes left"]] },
];

for (const c of cases) {
  test("calls: " + c.name, () => assert.deepEqual(said(c.steps), c.want));
}

test("calls: a call of another module is one entry of the list", () => {
  const box = { name: "box", event: (state) => (state.boxThisLap ? { key: state.lap, words: "Box this lap" } : null) };
  const calls = createCalls([...callList, box]);
  const steps = [{ boxThisLap: true }, { boxThisLap: true }, { lap: 2, boxThisLap: true, yellowAhead: 2 }];
  assert.deepEqual(said(steps, calls), [[0, "Box this lap"], [2, "Yellow in sector 2"], [2, "Box this lap"]]);
});

test("calls: a lap time as a driver hears it", () => {
  const cases = [[89.456, "1 29.46"], [58.2, "58.20"], [59.999, "1 00.00"], [125.05, "2 05.05"]];
  for (const [seconds, words] of cases) assert.equal(spokenTime(seconds), words, String(seconds));
});

test("calls: the race model's time left and the sector ahead with a yellow, as the records say", () => {
  // The player's sector goes 0, 1, 2 every 10 s; a yellow in the third sector from 25 s to 45 s.
  const sector = (t) => Math.floor(t / 10) % 3;
  const flags = (t) => (t >= 25 && t < 45 ? [0, 0, 1] : [0, 0, 0]);
  const race = syntheticRace(loadLayout(), { laps: 2, endTime: 90,
    corrupt: (i, t) => ({ playerSector: sector(t), sectorFlag: flags(t) }) });
  const codec = createCodec(loadLayout());
  const model = createRaceModel();
  const seen = new Set();
  for (const { bytes, arrived } of race.datagrams) {
    const r = codec.decode(bytes);
    const state = model.feed(r, arrived);
    assert.equal(state.yellowAhead, r.playerSector === 1 && r.sectorFlag[2] !== 0 ? 3 : null);
    assert.ok(Math.abs(state.timeLeft - Math.max(0, 90 - state.sessionTime)) < 1e-9);
    assert.ok(Math.abs(state.sessionTime - r.sessionTime) < 0.25, state.sessionTime + " vs " + r.sessionTime);
    seen.add(state.yellowAhead);
  }
  assert.deepEqual([...seen].sort(), [3, null]);
});
