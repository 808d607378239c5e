// The race model against hand-made races whose truth is known: each pitfall of a live stream
// in one table, every derived value compared with what the race generator says is true.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createRaceModel } from "../../tools/page/src/race_model.mjs";
import { loadLayout, syntheticRace } from "./synthetic_race.mjs";

const layout = loadLayout();
const paces = [1, 1, 0.98, 1.01, 0.99, 1.0, 0.985, 1.0];
const pace = (lap) => paces[lap] ?? 1;

function run(race, model = createRaceModel(layout)) {
  const errors = [];
  let shownInStop = 0;
  for (const { bytes, arrived } of race.datagrams) {
    const state = model.feed(bytes, arrived);
    if (state.delta === null) continue;
    const now = race.timeAt(state.lap, state.lapDistance);
    const then = race.timeAt(state.referenceLap, state.lapDistance);
    if (now !== null && then !== null) errors.push(Math.abs(state.delta - (now - then)));
    else if (now === null && race.laps.some((l) => l.number === state.lap && l.pit)) shownInStop += 1;
  }
  errors.sort((a, b) => a - b);
  return { model, state: model.state, p99: errors[Math.floor(errors.length * 0.99)] ?? null,
           compared: errors.length, shownInStop };
}

// What the truth says: the clean laps (not the first, not yellow, not at or after a stop) and
// the mean fuel of the last five of them.
function expected(race, { unclean = [] } = {}) {
  // The model closes a lap when it sees the next one begin: the race's last lap stays open.
  const clean = race.laps.slice(0, -1).filter((l, i) => i > 0 && !l.yellow && !l.pit &&
    !(i > 0 && race.laps[i - 1].pit) && !unclean.includes(l.number));
  const best = clean.reduce((a, b) => (b.time < a.time ? b : a));
  const fuel = clean.slice(-5).reduce((sum, l) => sum + l.fuelUsed, 0) / Math.min(5, clean.length);
  return { clean: clean.map((l) => l.number), best: best.number, fuel };
}

const pitfalls = [
  { name: "joining mid-lap", race: { laps: 5, pace, joinAt: 20 } },
  { name: "the lap distance resetting late", race: { laps: 5, pace, lateReset: 0.6 } },
  { name: "a lap longer than the reference", race: { laps: 5, pace: (l) => (l === 4 ? 0.9 : pace(l)) } },
  { name: "a pit stop with a refuel", race: { laps: 6, pace, pitLap: 3 },
    marks: { 3: "pit", 4: "outLap" }, alsoMarks: { 3: "refuel" } },
  { name: "a full-course yellow", race: { laps: 6, pace, yellow: [75, 100] }, marks: { 3: "yellow" } },
  { name: "the player's row missing from scoring", race: { laps: 5, pace, missingPlayer: [50, 56] } },
  { name: "datagrams lost", race: { laps: 5, pace, drop: (i) => i % 3 === 1 || (i > 1500 && i < 1540) } },
  { name: "datagrams arriving late", race: { laps: 5, pace, late: (i) => (i % 40 < 6 ? 120 - 20 * (i % 40) : 0) } },
  { name: "the simulator's lap time not matching", race: { laps: 5, pace, wrongLapTime: 3 },
    marks: { 3: "timeMismatch" } },
];

for (const pitfall of pitfalls) {
  test("race model: " + pitfall.name, () => {
    const race = syntheticRace(layout, pitfall.race);
    const { state, p99, compared, shownInStop } = run(race);
    const marked = Object.keys(pitfall.marks || {}).map(Number);
    const truth = expected(race, { unclean: marked });
    const done = race.laps.slice(0, -1).map((l) => l.number);
    assert.deepEqual(state.laps.map((l) => l.number), done);
    for (const lap of state.laps) {
      const truthLap = race.laps.find((l) => l.number === lap.number);
      assert.ok(Math.abs(lap.time - truthLap.time) < 0.002, "lap " + lap.number + " time");
      const reasons = Object.entries(lap.marks).filter(([, on]) => on).map(([name]) => name);
      const want = [pitfall.marks?.[lap.number], pitfall.alsoMarks?.[lap.number]].filter(Boolean);
      if (lap.number === 1 && !want.length) want.push("joinedMidLap");  // the stream begins in it
      assert.deepEqual(reasons.sort(), want.sort(), "marks of lap " + lap.number);
    }
    assert.deepEqual(state.laps.filter((l) => l.clean).map((l) => l.number), truth.clean);
    assert.equal(state.referenceLap, truth.best);
    assert.ok(compared > 500, "delta compared " + compared + " times");
    assert.ok(p99 < 0.03, "delta p99 error " + p99);
    assert.equal(shownInStop, 0, "no delta while standing in the pits");
    assert.ok(Math.abs(state.fuelPerLap - truth.fuel) / truth.fuel < 0.01, "fuel per lap " + state.fuelPerLap);
  });
}

test("race model: a new session starts afresh; a reload of the same one keeps its laps", () => {
  const first = syntheticRace(layout, { laps: 4, pace, sessionNumber: 3 });
  const { model } = run({ ...first, datagrams: first.datagrams.slice(0, -200) });
  const saved = JSON.parse(JSON.stringify(model.snapshot()));
  assert.equal(model.state.referenceLap, 3);

  // The same session, the page loaded again a little later: reference and fuel carry on.
  const later = { datagrams: first.datagrams.slice(-160), timeAt: () => null, laps: [] };
  const reloaded = run(later, createRaceModel(layout, { restore: saved })).state;
  assert.equal(reloaded.referenceLap, 3);
  assert.deepEqual(reloaded.laps.map((l) => l.number), [1, 2, 3]);
  assert.ok(Math.abs(reloaded.fuelPerLap - model.state.fuelPerLap) < 1e-9);
  assert.notEqual(reloaded.delta, null);

  // Another session number: nothing of the old one shows, in a restored model or a running one.
  const next = syntheticRace(layout, { laps: 2, pace, sessionNumber: 4 });
  for (const m of [createRaceModel(layout, { restore: saved }), model]) {
    const state = m.feed(next.datagrams[0].bytes, next.datagrams[0].arrived);
    assert.deepEqual([state.sessionNumber, state.laps.length, state.referenceLap, state.fuelPerLap, state.delta],
                     [4, 0, null, null, null]);
  }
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
