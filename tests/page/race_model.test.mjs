// The race model against scripted races whose truth is known: each pitfall of a live stream,
// and each untidiness of a real race, in one table; every derived value compared with what the
// race generator says is true.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createCodec } from "../../tools/page/src/record_codec.mjs";
import { createRaceModel } from "../../tools/page/src/race_model.mjs";
import { loadLayout, syntheticRace } from "./synthetic_race.mjs";

const layout = loadLayout();
const codec = createCodec(layout);
const paces = [1, 1, 0.98, 1.01, 0.99, 1.0, 0.985, 1.0, 0.995, 1.0, 0.99, 1.0];
const pace = (lap) => paces[lap] ?? 1;

function run(race, model = createRaceModel()) {
  const errors = [];
  let shownInStop = 0, flashes = 0;
  for (const { bytes, arrived } of race.datagrams) {
    const state = model.feed(codec.decode(bytes), arrived);
    if (state.delta === null) continue;
    const reference = state.laps.find((l) => l.number === state.referenceLap && l.car === state.car);
    const now = race.timeAt(state.lap, state.lapDistance, state.car);
    const then = race.timeAt(state.referenceLap, state.lapDistance, reference.car);
    if (now !== null && then !== null) {
      const error = Math.abs(state.delta - (now - then));
      errors.push(error);
      // A car that stops dead (the generator's pit stop) is ahead of its odometer for a moment.
      if (error > 0.25 && !race.laps.some((l) => l.number === state.lap && l.pit)) flashes += 1;
    } else if (now === null && race.laps.some((l) => l.number === state.lap && l.pit)) shownInStop += 1;
  }
  errors.sort((a, b) => a - b);
  return { model, state: model.state, p99: errors[Math.floor(errors.length * 0.99)] ?? null,
           compared: errors.length, shownInStop, flashes };
}

// What the truth says: the clean laps (not the first of a car, not yellow, not at or after a pit
// stop, no spin) and the mean fuel of the last five clean laps of the last car.
function expected(race, unclean, newCarUnclean = []) {
  // The model closes a lap when it sees the next one begin: the race's last lap stays open.
  // A lap under way when the car is changed is never finished.
  const done = race.laps.filter((l, i) => l.number >= 1 && race.laps[i + 1]?.car === l.car);
  const clean = done.filter((l, i) => {
    const before = done[i - 1];
    const first = l.number === 1 && l.car === 1;  // the stream begins in it
    return !first && !l.yellow && !l.pit && !l.spin && !(before && before.pit && before.car === l.car) &&
           !(l.car === 1 ? unclean : newCarUnclean).includes(l.number);
  });
  const car = done.at(-1).car;
  const ofCar = clean.filter((l) => l.car === car);
  const best = ofCar.reduce((a, b) => (b.time < a.time ? b : a));
  const fuel = ofCar.slice(-5).reduce((sum, l) => sum + l.fuelUsed, 0) / Math.min(5, ofCar.length);
  return { done, clean, best, fuel };
}

const lap1 = { 1: ["joinedMidLap"] };
const cases = [
  // The pitfalls of any live stream.
  { name: "joining mid-lap", race: { laps: 5, pace, joinAt: 20 } },
  { name: "the lap distance resetting late", race: { laps: 5, pace, lateReset: 0.6 } },
  { name: "a lap longer than the reference", race: { laps: 5, pace: (l) => (l === 4 ? 0.9 : pace(l)) } },
  { name: "a pit stop with a refuel", race: { laps: 6, pace, pitLap: 3 },
    marks: { 3: ["pit", "refuel"], 4: ["outLap"] } },
  { name: "a pit stop through the lane, its pump adding 0.25 l a second",
    race: { laps: 6, pace, stops: [{ lap: 3, litres: 2, standing: 8 }] }, marks: { 3: ["pit", "refuel"], 4: ["outLap"] } },
  { name: "a full-course yellow", race: { laps: 6, pace, yellow: [75, 100] }, marks: { 3: ["yellow"] } },
  { name: "the player's row missing from scoring", race: { laps: 5, pace, missingPlayer: [50, 56] } },
  { name: "datagrams lost", race: { laps: 5, pace, drop: (i) => i % 3 === 1 || (i > 1500 && i < 1540) },
    marks: { 2: ["lost"] } },
  { name: "datagrams arriving late", race: { laps: 5, pace, late: (i) => (i % 40 < 6 ? 120 - 20 * (i % 40) : 0) } },
  { name: "the simulator's lap time 1 s slow", race: { laps: 5, pace, wrongLapTime: 3 },
    marks: { 3: ["timeMismatch"] } },
  { name: "the simulator's lap time 0.05 s off: within the match", race: { laps: 5, pace, wrongLapTime: 3, wrongBy: 0.05 } },
  { name: "the simulator's lap time 0.2 s off", race: { laps: 5, pace, wrongLapTime: 3, wrongBy: 0.2 },
    marks: { 3: ["timeMismatch"] } },
  { name: "the simulator's lap time 0.5 s off", race: { laps: 5, pace, wrongLapTime: 2, wrongBy: 0.5 },
    marks: { 2: ["timeMismatch"] } },
  { name: "the simulator timing a lap shorter than the page did", race: { laps: 5, pace, wrongLapTime: 3, wrongBy: -0.2 },
    marks: { 3: ["timeMismatch"] } },
  { name: "the car moved 300 m on by the simulator (a reset)", race: { laps: 6, pace, teleport: [75, 300] },
    marks: { 3: ["jumped", "lost"] } },
  // What a real race does that a tidy one never does.
  { name: "a driven line 2 % longer than the track's", race: { laps: 6, pace, line: () => 0.02 }, p99: 0.05 },
  { name: "a driven line 3 % shorter, varying through the lap",
    race: { laps: 6, pace, line: (d) => -0.03 + 0.02 * Math.sin(2 * Math.PI * d / 1200) }, p99: 0.05 },
  { name: "a driven line 2 % longer, varying, with scoring at 1 Hz",
    race: { laps: 6, pace, scoringEvery: 1000, line: (d) => 0.02 + 0.01 * Math.sin(4 * Math.PI * d / 1200) }, p99: 0.05 },
  { name: "a driven line 7 % longer with scoring at 5 Hz", race: { laps: 6, pace, line: () => 0.07 }, p99: 0.05 },
  { name: "the simulator paused 30 s mid-lap", race: { laps: 5, pace, pause: [72, 30] } },
  { name: "a spin: stopped 2 s on track", race: { laps: 6, pace, spin: [50, 2] }, marks: { 2: ["stopped"] } },
  { name: "a Wi-Fi stall of 0.8 s, its datagrams in one burst", race: { laps: 5, pace, burst: [70, 0.8] } },
  { name: "one speed sample not a number, one infinite",
    race: { laps: 5, pace, corrupt: (i) => (i === 1900 ? { localVelocity: [NaN, 0, 0] } : i === 2500 ? { localVelocity: [0, Infinity, 0] } : null) },
    setAside: 2 },
  { name: "glitched scoring: session time 5 s on, infinite, a lap length not a number",
    race: { laps: 5, pace, corrupt: (i) => (i === 1600 ? { sessionTime: 1e9 } : i === 2400 ? { lapLength: NaN } :
                                              i >= 2000 && i < 2008 ? { sessionTime: 50 + 10 + 5 } : null) } },
  { name: "a garage stint, telemetry standing", race: { laps: 7, pace, garage: [66, 40] },
    marks: { 2: ["pit"], 3: ["outLap"] } },
  // A new car comes out of the pits: its lap 0 is never finished, its lap 1 is an out lap.
  { name: "a new car from the line after 80 s", race: { laps: 5, pace, newCarAt: 80 }, newCarMarks: { 1: ["outLap"] } },
];

for (const c of cases) {
  test("race model: " + c.name, () => {
    const race = syntheticRace(layout, c.race);
    const { state, p99, compared, shownInStop, flashes } = run(race);
    const marks = { ...lap1, ...c.marks };
    const truth = expected(race, Object.keys(c.marks || {}).map(Number), Object.keys(c.newCarMarks || {}).map(Number));
    assert.deepEqual(state.laps.map((l) => [l.car, l.number]), truth.done.map((l) => [l.car, l.number]));
    for (const lap of state.laps) {
      const truthLap = truth.done.find((l) => l.number === lap.number && l.car === lap.car);
      assert.ok(Math.abs(lap.time - truthLap.time) < 0.002, "lap " + lap.number + " time " + lap.time);
      const reasons = Object.entries(lap.marks).filter(([, on]) => on).map(([name]) => name);
      const want = (lap.car > 1 ? c.newCarMarks?.[lap.number] : marks[lap.number]) || [];
      assert.deepEqual(reasons.sort(), [...want].sort(), "marks of lap " + lap.car + "/" + lap.number);
    }
    assert.deepEqual(state.laps.filter((l) => l.clean).map((l) => [l.car, l.number]),
                     truth.clean.map((l) => [l.car, l.number]));
    assert.equal(state.referenceLap, truth.best.number);
    assert.ok(compared > 300, "delta compared " + compared + " times");
    assert.ok(p99 < (c.p99 ?? 0.03), "delta p99 error " + p99);
    assert.equal(flashes, 0, "delta more than 0.25 s off");
    assert.equal(shownInStop, 0, "no delta while standing in the pits");
    assert.ok(Math.abs(state.fuelPerLap - truth.fuel) / truth.fuel < 0.01, "fuel per lap " + state.fuelPerLap + " vs " + truth.fuel);
    assert.equal(state.setAside, c.setAside ?? state.setAside);
  });
}

test("race model: a gap over 327.67 s reads unsigned; an unset gap reads nothing; the leader has none", () => {
  for (const [hundredths, seconds] of [[40000, 400], [-100, null], [15000, 150]]) {
    const race = syntheticRace(layout, { laps: 1, gapAhead: hundredths });
    assert.equal(run(race).state.gapAhead, seconds);
  }
  const leading = run(syntheticRace(layout, { laps: 1, places: [2, 1, 3] })).state;
  assert.deepEqual([leading.place, leading.gapAhead, leading.gapBehind], [1, null, 0]);
});

test("race model: a new session starts afresh; a reload of the same one keeps its laps", () => {
  const first = syntheticRace(layout, { laps: 5, pace, sessionNumber: 3 });
  const decoded = first.datagrams.map((d) => codec.decode(d.bytes));
  const cut = decoded.findIndex((r) => r.lapNumber === 4) + 100;
  const { model } = run({ ...first, datagrams: first.datagrams.slice(0, cut) });
  const saved = structuredClone(model.snapshot());
  assert.equal(model.state.referenceLap, 3);

  // The same session, the page loaded again a little later: its laps, reference and fuel carry
  // on, and the laps since join them once each (lap 4 seen from its middle).
  const later = { datagrams: first.datagrams.slice(cut + 200), timeAt: () => null, laps: [] };
  const again = createRaceModel();
  again.restore(saved);
  const reloaded = run(later, again).state;
  assert.equal(reloaded.referenceLap, 3);
  assert.deepEqual(reloaded.laps.map((l) => [l.number, l.clean]), [[1, false], [2, true], [3, true], [4, false]]);
  assert.ok(reloaded.laps[3].marks.joinedMidLap);
  assert.ok(Math.abs(reloaded.fuelPerLap - model.state.fuelPerLap) < 1e-9);
  assert.notEqual(reloaded.delta, null);

  // The same number started again while the page runs: its clock goes back, the laps go.
  const again3 = syntheticRace(layout, { laps: 2, pace, sessionNumber: 3 });
  const restartedLive = run({ datagrams: again3.datagrams, timeAt: () => null, laps: [] }, model).state;
  assert.deepEqual(restartedLive.laps.map((l) => l.number), [1]);
  assert.equal(restartedLive.referenceLap, null);

  // The same number restarted while the page was away, opened again at its lap 5: the kept
  // laps are another session's.
  const restarted = syntheticRace(layout, { laps: 6, pace: () => 0.97, sessionNumber: 3 });
  const opened = createRaceModel();
  opened.restore(saved);
  const late = restarted.datagrams.filter((d) => d.arrived > 125000);
  const state = run({ datagrams: late, timeAt: () => null, laps: [] }, opened).state;
  assert.ok(state.laps.every((l) => l.number >= 4), "laps " + state.laps.map((l) => l.number));

  // Another session number: nothing of the old one shows, in a restored model or a running one.
  const next = syntheticRace(layout, { laps: 2, pace, sessionNumber: 4 });
  const restored = createRaceModel();
  restored.restore(saved);
  for (const m of [restored, model]) {
    let state = null;
    for (const d of next.datagrams.slice(0, 40)) state = m.feed(codec.decode(d.bytes), d.arrived);
    assert.deepEqual([state.sessionNumber, state.laps.length, state.referenceLap, state.fuelPerLap, state.delta],
                     [4, 0, null, null, null]);
  }
});

test("race model: fuel to the end with a short tank, a burn that varies, more clean laps than the window", () => {
  // Each lap burns its own share, more and more: the last five clean laps are not the first five.
  const burn = (lap) => 1 + 0.04 * lap + 0.12 * ((lap % 3) - 1);
  const race = syntheticRace(layout, { laps: 10, pace, fuel: 30, burn, endTime: 1800 });
  const { state, model } = run(race);
  const clean = state.laps.filter((l) => l.clean).map((l) => race.laps[l.number - 1]);
  assert.ok(clean.length > 5, clean.length + " clean laps");
  const last = clean.slice(-5);
  const perLap = last.reduce((a, l) => a + l.fuelUsed, 0) / 5;
  const paceNow = last.reduce((a, l) => a + l.time, 0) / 5;
  const done = race.laps.slice(0, state.lap - 1);
  const inLap = race.laps[state.lap - 1];
  const burnt = done.reduce((a, l) => a + l.fuelUsed, 0) + 0.0006 * burn(state.lap) * state.lapDistance;
  const fuel = 30 - burnt;
  assert.ok(Math.abs(state.fuelPerLap - perLap) < 1e-3 * perLap, state.fuelPerLap + " vs " + perLap);
  for (const margin of [1, 0, 2.5]) {
    model.setFuelMargin(margin);
    const now = model.feed(codec.decode(race.datagrams.at(-1).bytes), race.datagrams.at(-1).arrived);
    const share = now.lapDistance / race.length;
    // The laps that start before the time runs out, rounded up: the race runs to the end of one.
    const more = Math.ceil((1800 - (now.sessionTime + (1 - share) * paceNow)) / paceNow);
    const want = (1 - share + more + margin) * perLap - fuel;
    assert.ok(want > 10, "the tank is short: " + want);
    assert.ok(Math.abs(now.fuelToFinish - want) < 0.05, margin + ": " + now.fuelToFinish + " vs " + want);
    assert.ok(Math.abs(now.fuelLapsLeft - fuel / perLap) < 0.05, now.fuelLapsLeft + " vs " + fuel / perLap);
  }
  assert.ok(inLap);
});

test("race model: gaps and their trends, sectors, fuel to the end of a timed session", () => {
  // The generator's gaps: ahead 1 s + 0.1 s a lap, behind 2 s - 0.2 s a lap.
  const race = syntheticRace(layout, { laps: 6, pace, endTime: 400 });
  const { state, model } = run(race);
  assert.deepEqual([state.place, state.gapAhead, state.gapBehind], [2, 1.6, 0.8]);
  assert.ok(Math.abs(state.gapAheadTrend - 0.1) < 1e-6 && Math.abs(state.gapBehindTrend + 0.2) < 1e-6);

  // Sector 3 of lap 5 against the best earlier sector 3 (laps are thirds of the track).
  const last = state.laps.at(-1);
  const thirds = (n) => race.timeAt(n, race.length) - race.timeAt(n, 2 * race.length / 3);
  assert.ok(Math.abs(last.sectors[2] - thirds(5)) < 0.01);
  // Lap 6 is under way, past its first sector: that is the last completed one.
  const first = (n) => race.timeAt(n, race.length / 3);
  assert.ok(Math.abs(state.sectorDelta - (first(6) - Math.min(...[2, 3, 4, 5].map(first), first(1)))) < 0.01);

  // At 6 laps of about 28.5 s the clock is near 181 s of 400: the lap under way, then the laps
  // that start before 400 s, then one lap of margin, less what is in the tank.
  const clean = state.laps.filter((l) => l.clean).slice(-5).map((l) => race.laps[l.number - 1]);
  const perLap = clean.reduce((a, l) => a + l.fuelUsed, 0) / clean.length;
  const paceNow = clean.reduce((a, l) => a + l.time, 0) / clean.length;
  const share = state.lapDistance / race.length;
  const more = Math.ceil((400 - (state.sessionTime + (1 - share) * paceNow)) / paceNow);
  const fuel = 60 - race.laps.slice(0, 5).reduce((a, l) => a + l.fuelUsed, 0) - 0.0006 * state.lapDistance;
  const want = (1 - share + more + 1) * perLap - fuel;
  assert.ok(Math.abs(state.fuelToFinish - Math.max(0, want)) < 0.05, state.fuelToFinish + " vs " + want);
  assert.ok(Math.abs(state.fuelLapsLeft - fuel / perLap) < 0.5);
  model.setFuelMargin(3);
  assert.equal(model.state.fuelMarginLaps, 3);
});
