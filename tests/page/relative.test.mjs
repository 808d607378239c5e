// The relative against hand-made fields whose truth is known: every car's distance covered at
// each scoring update, from which the running order, the lap distances (whole metres, as the
// record holds them), the order on track, the gap at the reference's pace and the laps up or
// down follow. One table of races; each is checked at every update, and where it says so, for
// what must be known or unknown when.
import assert from "node:assert/strict";
import test from "node:test";
import { pageModule } from "./stream.mjs";

const { createRelative } = await import(pageModule("race/relative.mjs"));

const L = 1000;
const gridAt = 3;  // s: the green flag; the countdown before it
const wrap = (metres) => metres - Math.floor(metres / L) * L;
const onTrack = (delta) => delta - Math.floor(delta / L + 0.5) * L;

// The reference lap: an uneven pace, slower through the lap's second half, so a stretch's time
// depends on where it lies and a wrong wrap at the line shows.
const wave = L / (2 * Math.PI * 160);
const referenceAt = (d) => d / 40 + wave * Math.sin(2 * Math.PI * d / L);  // s into the lap
const lapTime = referenceAt(L);
const along = (d) => Math.floor(d / L) * lapTime + referenceAt(wrap(d));
function referenceTrace() {
  const step = 5, count = Math.ceil(L / step) + 1;
  const time = new Float32Array(count).map((_, i) => referenceAt(Math.min(i * step, L)));
  return { lap: 2, lapLength: L, step, count, values: { time } };
}

// A car from the grid: `at` m from the line at the green (negative: behind it), then `speed`.
const car = (at, speed) => (t) => at + speed * Math.max(0, t - gridAt);
// A car mid-race: `at` m covered at 100 s.
const racing = (at, speed) => (t) => at + speed * (t - 100);

// Runs `race` through a relative: { cars (covered(t) each), player, from, to, every, number,
// trace, reading(t, i, metres) (what the record holds instead, or undefined), hidden(t, i) (no
// place in the scoring), places(t, places) (the running order the record holds), count(t) (the cars in the record), skip(t) (no update), gone (updates
// at which a car is left out of the rows, set aside), blank (updates with no rows) }. Returns
// each update: the truth beside the rows.
function run(race) {
  const r = { player: 0, from: 0, to: 120, every: 0.2, number: 10, trace: referenceTrace(),
              reading: () => undefined, hidden: () => false, places: (t, places) => places, count: () => race.cars.length, skip: () => false,
              gone: 0, blank: 0, ...race };
  const relative = createRelative({});
  const updates = [];
  for (let k = 0; r.from + k * r.every <= r.to + 1e-9; ++k) {
    const t = r.from + k * r.every;
    if (r.skip(t)) continue;
    const n = r.count(t);
    const covered = r.cars.slice(0, n).map((f) => f(t));
    const order = covered.map((_, i) => i).sort((a, b) => covered[b] - covered[a] || a - b);
    const places = r.places(t, covered.map((_, i) => (r.hidden(t, i) ? 0 : order.indexOf(i) + 1)));
    const readings = covered.map((c, i) => r.reading(t, i, c) ?? Math.floor(wrap(c)));
    const sample = { player: r.player, cars: n, places, lapDistances: readings,
                     session: { number: r.number, lapLength: L, time: t, phase: t < gridAt ? 4 : 5 } };
    const state = { setAside: 0 };
    relative.score(sample, r.trace, state);
    updates.push({ t, covered, places, rows: state.relative.rows, time: state.relative.time, setAside: state.setAside });
  }
  return { ...r, updates };
}

// What is true of car i at an update: its gap on track (m), the reference's time over it, and
// whether it is a lap or more up (+1) or down (-1).
function truthOf(update, player, i) {
  const me = update.covered[player], it = update.covered[i];
  const d = onTrack(it - me);
  const gap = d >= 0 ? along(wrap(me) + d) - along(wrap(me)) : -(along(wrap(it) - d) - along(wrap(it)));
  const laps = Math.round((it - me - d) / L);
  return { d, gap, mark: Math.sign(laps), spansLine: wrap(me) + d >= L || wrap(me) + d < 0 };
}

// At every update: the cars in order on track, three each way, the gaps, the marks never wrong.
// Readings are whole metres, so cars within 2 m of each other may show either way round.
function checkEveryUpdate(race) {
  let spanning = 0, gone = 0, blank = 0;
  const marks = new Set();
  for (const u of race.updates) {
    assert.equal(u.time, u.t);
    if (u.rows.length === 0) {
      blank += 1;
      continue;
    }
    const taken = u.rows.filter((row) => !row.isPlayer).map((row) => row.car);
    const truth = taken.map((i) => ({ i, ...truthOf(u, race.player, i) }));
    const ahead = truth.filter((c) => c.d > 0), behind = truth.filter((c) => c.d <= 0);
    const want = [...ahead.sort((a, b) => b.d - a.d), { i: race.player, d: 0 }, ...behind.sort((a, b) => b.d - a.d)];
    const all = u.covered.map((_, i) => truthOf(u, race.player, i).d).sort((a, b) => a - b);
    const close = all.some((d, k) => (k > 0 && d - all[k - 1] < 2) || L / 2 - Math.abs(d) < 2);
    if (!close) assert.deepEqual(u.rows.map((row) => row.car), want.map((c) => c.i), "order at " + u.t);
    // No car nearer on its side than the farthest shown there (or any, with fewer than three).
    const left = u.covered.map((_, i) => i).filter((i) => i !== race.player && !taken.includes(i))
      .map((i) => truthOf(u, race.player, i).d);
    const reach = (side) => (side.length < 3 ? Infinity : Math.max(...side.map((c) => Math.abs(c.d))));
    if (!close && left.some((d) => (d > 0 ? d < reach(ahead) : -d < reach(behind)))) gone += 1;
    for (const row of u.rows) {
      if (row.isPlayer) {
        assert.deepEqual([row.car, row.place, row.gapSeconds, row.lapsUpDown], [race.player, u.places[race.player], null, null]);
        continue;
      }
      const c = truthOf(u, race.player, row.car);
      assert.equal(row.place, u.places[row.car]);
      assert.equal(row.name, "#" + row.car);
      assert.ok(Math.abs(row.distance - c.d) <= 1, "distance of #" + row.car + " at " + u.t);
      if (race.trace) {
        assert.ok(Math.abs(row.gapSeconds - c.gap) < 0.04, "gap of #" + row.car + " at " + u.t + ": " + row.gapSeconds + " vs " + c.gap);
        if (c.spansLine) spanning += 1;
      } else {
        assert.equal(row.gapSeconds, null);
      }
      if (row.lapsUpDown !== null) assert.equal(row.lapsUpDown, c.mark, "mark of #" + row.car + " at " + u.t);
      marks.add(row.lapsUpDown);
    }
  }
  assert.equal(gone, race.gone, "updates leaving a car out");
  assert.equal(blank, race.blank, "updates with no rows");
  return { spanning, marks };
}

// The mark shown for car i at the first update at or after t (undefined: not in the rows).
function markAt(race, t, i) {
  const u = race.updates.find((x) => x.t >= t - 1e-9);
  const row = u.rows.find((x) => x.car === i);
  return row ? row.lapsUpDown : undefined;
}

// Seven cars from the grid on a 1000 m track: the fastest laps the player, the player laps the
// slowest, the others stay on its lap. Four of them, all in the rows at every update, where a
// case follows one car.
const grid = [car(-10, 40), car(-20, 42), car(-30, 38), car(-40, 45), car(-50, 36), car(-60, 41), car(-70, 39.5)];
const four = grid.slice(0, 4);
const player = 0;

const cases = [
  { name: "from the grid: the order at each update, across the line, a lapped car, each mark known",
    race: { cars: grid, to: 300 },
    check: (race, seen) => {
      assert.ok(seen.spanning > 50, seen.spanning + " gaps across the line");
      assert.deepEqual([...seen.marks].sort(), [-1, 0, 1]);
      for (const u of race.updates) assert.ok(u.rows.every((row) => row.isPlayer || row.lapsUpDown !== null), "unknown at " + u.t);
    } },
  { name: "joined mid-race: what the running order alone says, and a pass settles the rest",
    race: { from: 100, to: 160, cars: [racing(4300, 40),
      racing(5200, 40),   // placed ahead, 100 m behind on track: a lap up
      racing(3400, 40),   // placed behind, 100 m ahead on track: a lap down
      racing(4350, 38),   // ahead on its lap: as far as the order says, a lap up or not; passed
      racing(5350, 38)] },// a lap and 50 m up, as ambiguous; passed on track, still placed ahead
    check: (race) => {
      assert.deepEqual([1, 2, 3, 4].map((i) => markAt(race, 100, i)), [1, -1, null, null]);
      // Both passed on track after 25 s, across the line: the order then tells them apart.
      assert.deepEqual([3, 4].map((i) => markAt(race, 130, i)), [0, 1]);
    } },
  { name: "a car taken to its garage 300 m back: its laps unknown until the order says",
    race: { cars: [...four.slice(0, 3), (t) => (t < 60 ? four[3](t) : t < 70 ? four[3](60) - 300 : four[3](t - 10) - 300)],
            to: 200, gone: 1 },
    check: (race) => {
      assert.equal(markAt(race, 59.8, 3), 0);
      assert.equal(markAt(race, 60, 3), undefined);  // a step no car drives, set aside once
      assert.equal(markAt(race, 60.2, 3), null);     // it stands there: moved, its laps unknown
    } },
  { name: "one reading no car can show, then the car goes on: set aside, its laps still known",
    race: { cars: four, to: 100, gone: 1, reading: (t, i) => (i === 2 && Math.abs(t - 50) < 1e-9 ? 0 : undefined) },
    check: (race) => {
      assert.equal(markAt(race, 50, 2), undefined);
      assert.equal(markAt(race, 50.2, 2), 0);
    } },
  { name: "a reading out of any lap is set aside and counted",
    race: { cars: four, to: 20, gone: 3, reading: (t, i) => (i === 1 && t >= 15 && t < 15.5 ? 30000 : undefined) },
    check: (race) => {
      assert.equal(race.updates.reduce((n, u) => n + u.setAside, 0), 3);
      assert.equal(markAt(race, 15.6, 1), 0);
    } },
  { name: "scoring held back 5 s on a 1000 m track: no lap told from a step; the order tells what it can",
    race: { cars: [car(-10, 40), car(-20, 45), car(-30, 41)], to: 140, skip: (t) => t > 110 && t < 115 },
    check: (race) => {
      assert.deepEqual([1, 2].map((i) => markAt(race, 109.8, i)), [1, 0]);
      assert.deepEqual([1, 2].map((i) => markAt(race, 115, i)), [1, null]);
    } },
  { name: "the running order wrong for one update: the marks it contradicts unknown, none wrong",
    race: { cars: four, to: 100, places: (t, p) => (Math.abs(t - 50) < 1e-9 ? p.map((x, i) => (i === 1 ? p[0] : i === 0 ? p[1] : x)) : p) },
    check: (race) => {
      assert.equal(markAt(race, 49.8, 1), 0);
      assert.equal(markAt(race, 50.2, 1), null);
    } },
  { name: "the field changes: a car leaves, and the entries may have moved",
    race: { cars: four, to: 100, count: (t) => (t < 50 ? 4 : 3) },
    check: (race) => {
      assert.equal(markAt(race, 49.8, 1), 0);
      assert.equal(markAt(race, 50, 1), null);
    } },
  { name: "the player's entry missing for a second: no rows, then the laps go on",
    race: { cars: four, to: 100, blank: 5, hidden: (t, i) => i === player && t >= 40 && t < 41 },
    check: (race) => {
      assert.ok(race.updates.find((u) => u.t >= 41.1).rows.every((row) => row.isPlayer || row.lapsUpDown !== null));
    } },
  { name: "practice: the order and gaps, no marks (its running order is by best lap)",
    race: { cars: grid, to: 60, number: 3 },
    check: (race, seen) => assert.deepEqual([...seen.marks], [null]) },
  { name: "no reference lap yet: the gaps unknown", race: { cars: grid, to: 30, trace: null } },
];

for (const c of cases) {
  test("relative: " + c.name, () => {
    const race = run(c.race);
    const seen = checkEveryUpdate(race);
    if (c.check) c.check(race, seen);
  });
}
