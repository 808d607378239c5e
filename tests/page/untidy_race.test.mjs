// The race model against an untidy race of the simulated host (the page.untidy_race fixture,
// record_stream.py --race untidy): the real plug-in on a line 3 % longer than the lap, a 30 s
// pause mid-lap, a 2 s spin, scoring held back for 1 s and late by up to 20 ms, then a return to
// the garage and a new car. The model is fed every record at its arrival time, as the page
// does; the host's truth (FILE-truth.csv: every 4 ms step; FILE-laps.csv: every lap) says what
// really happened.
import assert from "node:assert/strict";
import fs from "node:fs";
import test from "node:test";
import { pageModule, readRecording, recordDecoder } from "./stream.mjs";

const { createRaceModel } = await import(pageModule("race_model.mjs"));

const racePath = process.env.CORVANTIS_UNTIDY_RACE;

function readCsv(file) {
  const [header, ...rows] = fs.readFileSync(file, "utf8").trim().split(/\r?\n/);
  const names = header.split(",");
  return rows.map((line) => Object.fromEntries(line.split(",").map((v, i) => [names[i], v])));
}

function loadRace() {
  if (!racePath) throw new Error("CORVANTIS_UNTIDY_RACE is unset: run through ctest");
  const base = racePath.replace(/\.corvrec$/, "");
  const R = recordDecoder();
  const datagrams = readRecording(racePath).filter((d) => R.kind(d.buffer) === "record")
    .map((d) => ({ arrival: d.arrival, buffer: d.buffer, r: R.decode(d.buffer) }));
  const rows = readCsv(base + "-truth.csv");
  const n = rows.length;
  const steps = { n, time: new Float64Array(n), lap: new Int32Array(n), distance: new Float64Array(n),
                  x: new Float64Array(n), y: new Float64Array(n), z: new Float64Array(n),
                  car: new Int32Array(n), run: new Float64Array(n) };
  rows.forEach((row, i) => {
    steps.time[i] = +row.time; steps.lap[i] = +row.lap; steps.distance[i] = +row.lap_distance;
    steps.x[i] = +row.x; steps.y[i] = +row.y; steps.z[i] = +row.z; steps.car[i] = +row.car;
    steps.run[i] = +row.run;
  });
  const laps = readCsv(base + "-laps.csv").map((l) => ({
    car: +l.car, number: +l.lap, start: +l.start, time: l.time === "" ? null : +l.time,
    fuelUsed: l.fuel_used === "" ? null : +l.fuel_used, end: l.end,
    ...Object.fromEntries(["joined", "first", "out", "pit", "spin", "pause", "stall", "yellow", "clean"]
      .map((k) => [k, l[k] === "1"])),
  }));
  return { datagrams, steps, laps };
}

// The step of the truth at each datagram's arrival: the host's run clock (the truth's `run`)
// is the listener's arrival clock less a constant, the least time any datagram took from the
// telemetry it shows (found by its position) to its arrival. The model tells the race as of the
// arrival, so the truth is taken then: while the car stands, and through a pause (no step: the
// session clock stood), as much as while it drives.
function truthMoments(datagrams, steps) {
  let cursor = 0, offset = Infinity;
  for (const d of datagrams) {
    const [px, py, pz] = d.r.position;
    let best = -1, bestGap = Infinity;
    for (let i = cursor; i < Math.min(steps.n, cursor + 3000); ++i) {
      const gap = (steps.x[i] - px) ** 2 + (steps.y[i] - py) ** 2 + (steps.z[i] - pz) ** 2;
      if (gap < bestGap) { bestGap = gap; best = i; }
      if (gap < 1e-4) break;
    }
    if (best >= 0 && bestGap < 0.01) {
      cursor = best;
      offset = Math.min(offset, d.arrival - steps.run[best]);
    }
  }
  return datagrams.map((d) => {
    const run = d.arrival - offset;
    if (!(run >= steps.run[0])) return null;
    let lo = 0, hi = steps.n - 1;
    if (run >= steps.run[hi]) return run - steps.run[hi] < 0.1 ? hi : null;
    while (hi - lo > 1) {
      const mid = (lo + hi) >> 1;
      if (steps.run[mid] <= run) lo = mid; else hi = mid;
    }
    return lo;
  });
}

// The model's reference lap, { number, time }: its entry in the model's laps (of the current
// car, where the model counts cars), the one the reference trace was taken from.
function referenceOf(model, state) {
  if (state.referenceLap === null) return null;
  const trace = model.referenceTrace();
  const laps = state.laps.filter((l) => l.number === state.referenceLap && l.clean &&
                                       (l.car === undefined || l.car === state.car));
  const byTime = (l) => (trace && typeof trace.time === "number" ? Math.abs(l.time - trace.time) : 0);
  const lap = laps.reduce((a, b) => (a && byTime(a) <= byTime(b) ? a : b), null);
  return lap && { number: lap.number, time: lap.time };
}

// True time into a truth lap at a lap distance, between its steps.
function timeInto(steps, lap, distance, rowsOf) {
  const rows = rowsOf(lap);
  if (!rows || rows.length < 2) return null;
  let lo = 0, hi = rows.length - 1;
  if (distance <= steps.distance[rows[lo]]) return steps.time[rows[lo]] - lap.start;
  if (distance >= steps.distance[rows[hi]]) return lap.time;
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (steps.distance[rows[mid]] <= distance) lo = mid; else hi = mid;
  }
  const a = rows[lo], b = rows[hi];
  return steps.time[a] + (distance - steps.distance[a]) / (steps.distance[b] - steps.distance[a]) *
    (steps.time[b] - steps.time[a]) - lap.start;
}

function p99(values) {
  const v = [...values].sort((a, b) => a - b);
  return v.length ? v[Math.min(v.length - 1, Math.floor(0.99 * v.length))] : null;
}

const race = racePath ? loadRace() : null;

test("untidy race: the recording and the host's truth hold every untidiness", () => {
  assert.ok(race, "CORVANTIS_UNTIDY_RACE is unset: run through ctest");
  const { datagrams, steps, laps } = race;
  assert.ok(datagrams.length > 5000, datagrams.length + " records");
  for (const mark of ["pause", "spin", "stall"])
    assert.equal(laps.filter((l) => l[mark]).length, 1, "one lap with a " + mark);
  assert.equal(laps.filter((l) => l.end === "garage").length, 1);
  assert.ok(laps.filter((l) => l.car === 2 && l.clean).length >= 2, "the new car's clean laps");
  const moments = truthMoments(datagrams, steps);
  const found = moments.filter((m) => m !== null).length;
  assert.ok(found > 0.95 * datagrams.length, found + " of " + datagrams.length + " records found in the truth");
});

test("untidy race: the race model agrees with the host's truth", (t) => {
  const { datagrams, steps, laps } = race;
  const moments = truthMoments(datagrams, steps);
  const rowsByLap = new Map();
  for (let i = 0; i < steps.n; ++i) {
    const key = steps.car[i] + "/" + steps.lap[i];
    if (!rowsByLap.has(key)) rowsByLap.set(key, []);
    rowsByLap.get(key).push(i);
  }
  const rowsOf = (lap) => rowsByLap.get(lap.car + "/" + lap.number);
  const lapAt = (i) => laps.find((l) => l.car === steps.car[i] && l.number === steps.lap[i]);
  const ended = (l) => l.time !== null ? l.start + l.time : Infinity;
  const bestClean = (car, by) => laps.filter((l) => l.car === car && l.clean && ended(l) <= by - 3)
    .reduce((a, b) => (a && a.time <= b.time ? a : b), null);

  const model = createRaceModel();
  const errors = [];
  let beforeGarage = null, unknownReference = 0;
  const garageStep = steps.car.indexOf(2);
  datagrams.forEach((d, k) => {
    const state = model.feed(d.r, d.arrival * 1000);
    const at = moments[k];
    if (at === null) return;
    const reference = referenceOf(model, state);
    if (steps.car[at] === 1 && (garageStep < 0 || at < garageStep)) beforeGarage = { reference, at };
    if (state.delta === null || state.lap !== steps.lap[at]) return;
    const lap = lapAt(at);
    if (!lap) return;
    // The reference in the truth, by its number and time: the new car's laps count from 1 again.
    const ref = reference && laps.filter((l) => l.number === reference.number && l.time !== null)
      .reduce((a, b) => (a && Math.abs(a.time - reference.time) <= Math.abs(b.time - reference.time) ? a : b), null);
    if (!ref || Math.abs(ref.time - reference.time) > 0.05) { unknownReference += 1; return; }
    const then = timeInto(steps, ref, steps.distance[at], rowsOf);
    if (then === null) return;
    errors.push(Math.abs(state.delta - (steps.time[at] - lap.start - then)));
  });
  const state = model.state;
  const endStep = moments.filter((m) => m !== null).at(-1);
  const failed = [];
  const check = (name, ok, detail) => {
    t.diagnostic((ok ? "ok   " : "FAIL ") + name + (detail ? ": " + detail : ""));
    if (!ok) failed.push(name);
  };

  // Every lap the simulator timed, in order, with its time.
  let from = 0;
  const missing = [];
  for (const lap of laps.filter((l) => l.end === "line")) {
    const i = state.laps.findIndex((m, j) => j >= from && m.number === lap.number);
    if (i < 0 || Math.abs(state.laps[i].time - lap.time) >= 0.01)
      missing.push("car " + lap.car + " lap " + lap.number + " " + lap.time.toFixed(3) + " s: " +
                   (i < 0 ? "not in laps" : state.laps[i].time.toFixed(3) + " s"));
    else from = i + 1;
  }
  check("every lap the simulator timed is in laps, its time within 0.01 s", missing.length === 0, missing.join("; "));
  const jumped = state.laps.filter((l) => l.marks.jumped).map((l) => l.number);
  check("no lap is marked jumped", jumped.length === 0, jumped.length ? "laps " + jumped.join(", ") : "");

  const paused = laps.find((l) => l.pause);
  const pausedLap = state.laps.find((l) => l.number === paused.number && Math.abs(l.time - paused.time) < 0.01);
  check("the lap with the pause is kept, with the simulator's time",
        !!pausedLap && pausedLap.checked && !pausedLap.marks.timeMismatch &&
        Math.abs(pausedLap.simulatorTime - paused.time) < 0.01,
        pausedLap ? JSON.stringify({ time: pausedLap.time, simulatorTime: pausedLap.simulatorTime, marks: pausedLap.marks })
          : "lap " + paused.number + " (" + paused.time.toFixed(3) + " s) is not in laps");

  const spun = laps.find((l) => l.spin);
  const spunAt = state.laps.findIndex((l) => l.number === spun.number && Math.abs(l.time - spun.time) < 0.01);
  const spunLap = state.laps[spunAt], afterSpin = state.laps[spunAt + 1];
  check("the spin lap is not marked pit, nor the next one outLap",
        !!spunLap && !spunLap.marks.pit && afterSpin?.number === spun.number + 1 && !afterSpin.marks.outLap,
        spunLap ? "marks " + JSON.stringify(spunLap.marks) + ", next " + JSON.stringify(afterSpin?.marks) : "not in laps");

  const atEnd = { reference: referenceOf(model, state), at: endStep };
  for (const [name, seen, car] of [["before the garage", beforeGarage, 1], ["at the end", atEnd, 2]]) {
    const best = seen && bestClean(car, steps.time[seen.at]);
    const ref = seen?.reference;
    check("the reference " + name + " is the best clean lap of car " + car,
          !!ref && !!best && ref.number === best.number && Math.abs(ref.time - best.time) < 0.01,
          "model: " + (ref ? "lap " + ref.number + " (" + ref.time.toFixed(3) + " s)" : "none") +
          ", truth: " + (best ? "lap " + best.number + " (" + best.time.toFixed(3) + " s)" : "none"));
  }

  const worst = p99(errors);
  check("the delta's error has p99 under 0.05 s where shown",
        errors.length > 2000 && worst < 0.05 && unknownReference === 0,
        errors.length + " compared, p99 " + worst?.toFixed(4) + " s, max " + Math.max(...errors).toFixed(3) +
        " s; shown against no lap of the truth " + unknownReference + " times");

  const newCar = laps.filter((l) => l.car === 2 && l.clean && ended(l) <= steps.time[endStep] - 3).slice(-5);
  const fuel = newCar.reduce((a, l) => a + l.fuelUsed, 0) / newCar.length;
  check("after the garage the fuel per lap is the new car's, within 2 %",
        state.fuelPerLap !== null && Math.abs(state.fuelPerLap - fuel) / fuel < 0.02,
        "model " + state.fuelPerLap?.toFixed(4) + " l, truth " + fuel.toFixed(4) + " l over laps " +
        newCar.map((l) => l.number).join(", "));

  // Clean as the truth has it: the joined, first, out, pit, spin and yellow laps not, the others
  // (a pause or held scoring changes nothing the car did) yes.
  from = 0;
  const differ = [];
  for (const lap of laps.filter((l) => l.end === "line")) {
    const i = state.laps.findIndex((m, j) => j >= from && m.number === lap.number);
    if (i < 0) continue;
    from = i + 1;
    if (state.laps[i].clean !== lap.clean && !(lap.clean && lostOnly(state.laps[i], lap)))
      differ.push("car " + lap.car + " lap " + lap.number + ": model " + state.laps[i].clean + ", truth " + lap.clean);
  }
  check("each lap is clean in the model as in the truth", differ.length === 0, differ.join("; "));

  // A loaded machine can starve the plug-in's sender: a lap whose records stopped coming for
  // more than half a second is rightly marked lost, and only that.
  function lostOnly(modelLap, lap) {
    const marks = Object.entries(modelLap.marks).filter(([, on]) => on).map(([name]) => name);
    if (marks.join() !== "lost") return false;
    const during = datagrams.filter((d) => d.r.sessionTime >= lap.start && d.r.sessionTime <= lap.start + lap.time);
    return during.some((d, k) => k > 0 && d.arrival - during[k - 1].arrival > 0.5);
  }

  assert.deepEqual(failed, []);
});
