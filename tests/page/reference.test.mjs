// The reference lap of the driver's choosing: a lap of another race (a kept lap, a team mate's
// file) used by the race model's delta against the two races' truths; the lap file read back
// from the page's own export, and refused in words where it lacks what the delta needs; which
// kept lap each choice picks, and the words that name it; what the browser keeps per track.
import assert from "node:assert/strict";
import test from "node:test";
import { pageModule } from "./stream.mjs";
import { loadLayout, syntheticRace } from "./synthetic_race.mjs";

const { createCodec } = await import(pageModule("record_codec.mjs"));
const { createRaceModel } = await import(pageModule("race_model.mjs"));
const { lapCsv, readLapCsv } = await import(pageModule("lap_csv.mjs"));
const { gridPoints } = await import(pageModule("lap_traces.mjs"));
const { chosenLap, choiceOptions, parseChoice, choiceValue, otherTrack, referenceWords } =
  await import(pageModule("reference_choice.mjs"));
const { keptBounds, planFile, planKeep, planSessionBest } = await import(pageModule("kept_laps.mjs"));

const layout = loadLayout();
const codec = createCodec(layout);

function drive(race, model = createRaceModel(), each = () => {}) {
  for (const { bytes, arrived } of race.datagrams) each(model.feed(codec.decode(bytes), arrived), model);
  return model;
}

// Another day's race on the same track, a little slower: its lap 3 is the lap chosen.
const before = syntheticRace(layout, { laps: 4, pace: () => 0.97, sessionNumber: 5 });
const beforeLap = drive(before).state.laps.find((l) => l.number === 3);
const chosen = { source: "lap", number: 3, time: beforeLap.simulatorTime, when: Date.UTC(2024, 11, 3, 12),
                 name: null, trace: beforeLap.trace };
const today = syntheticRace(layout, { laps: 4, pace: (l) => [1, 1, 0.99, 1.01][l - 1] ?? 1 });

// The delta to the chosen lap against the truths of both races, at every record it is shown.
function deltaErrors(reference) {
  const errors = [];
  const model = createRaceModel();
  model.setReference(reference);
  drive(today, model, (state) => {
    if (state.delta === null) return;
    const now = today.timeAt(state.lap, state.lapDistance, 1);
    const then = before.timeAt(3, state.lapDistance, 1);
    if (now !== null && then !== null) errors.push(Math.abs(state.delta - (now - then)));
  });
  errors.sort((a, b) => a - b);
  return { model, errors, p99: errors[Math.floor(errors.length * 0.99)] };
}

test("reference: the delta to a lap of another day, from the first lap on", () => {
  const { model, errors, p99 } = deltaErrors(chosen);
  // Lap 1 is joined from its start here, so the delta shows from the first lap.
  assert.ok(errors.length > 1000, errors.length + " deltas compared");
  assert.ok(p99 < 0.03, "delta p99 error " + p99);
  const { state } = model;
  assert.deepEqual(state.reference, { source: "lap", lap: 3, time: beforeLap.simulatorTime,
                                      when: chosen.when, name: null });
  assert.equal(state.referenceLap, null);
  assert.equal(state.referenceTime, beforeLap.simulatorTime);
  assert.equal(model.referenceTrace(), beforeLap.trace);
  // The session's own best once the choice is let go.
  model.setReference(null);
  model.feed(codec.decode(today.datagrams.at(-1).bytes), today.datagrams.at(-1).arrived + 25);
  const best = state.laps.filter((l) => l.clean).reduce((a, b) => (b.time < a.time ? b : a));
  assert.deepEqual([state.reference.source, state.referenceLap, model.referenceTrace()], ["session", best.number, best.trace]);
});

test("reference: a lap file read back from the page's own export gives the same delta", () => {
  const file = readLapCsv(lapCsv(beforeLap.trace, beforeLap.simulatorTime), "mate.csv");
  assert.ok(file.trace, file.refused);
  assert.equal(file.trace.lapLength, before.length);
  // The lap's time is the simulator's, not the time at the trace's last point.
  assert.ok(Math.abs(file.time - beforeLap.simulatorTime) < 0.0005);
  const { p99 } = deltaErrors({ ...chosen, source: "file", name: "mate.csv", time: file.time, trace: file.trace });
  assert.ok(p99 < 0.03, "delta p99 error " + p99);
});

test("reference: a chosen lap of another track gives way to the session's best", () => {
  const elsewhere = syntheticRace(layout, { laps: 3, length: 1000 });
  const lap = drive(elsewhere).state.laps.find((l) => l.number === 2);
  const model = drive(today, (() => {
    const m = createRaceModel();
    m.setReference({ ...chosen, trace: lap.trace });
    return m;
  })());
  assert.equal(model.state.reference.source, "session");
  assert.notEqual(model.state.delta, null);
});

// An export as the page wrote it before the lap length and the lap's time had their columns:
// the same rows without them.
const olderExport = (text) => text.replace(/(,[^,\r\n]*){2}(?=\r\n)/g, "");

test("reference: lap files the delta can use, and those refused in words", () => {
  const csv = lapCsv(beforeLap.trace);
  const lines = csv.split("\r\n");
  const rows = gridPoints(before.length);
  const withTimes = (fn) => lines.map((line, i) => {
    if (i === 0 || line === "") return line;
    const cells = line.split(",");
    cells[1] = fn(cells[1], i);
    return cells.join(",");
  }).join("\r\n");
  const cases = [
    ["the page's export", csv, null],
    ["an older export: the lap length from its last row", olderExport(csv), null],
    ["a spreadsheet's byte order mark and LF line ends", "\uFEFF" + csv.replaceAll("\r\n", "\n"), null],
    ["another program's CSV", "a,b\r\n1,2\r\n3,4\r\n", "x.csv is not a lap saved by this page: it has no distance_m and time_s columns"],
    ["cut short", lines.slice(0, 100).join("\r\n"), "x.csv does not hold a whole lap of 1200 m every 5 m: it has 99 of its " + rows + " rows"],
    ["a lap not recorded whole", withTimes((t, i) => (i > 10 && i < 14 ? "" : t)),
     "x.csv has no time at 3 of its " + rows + " points: its lap was not recorded whole"],
    ["times going back", withTimes((t, i) => (i === 20 ? "0.1" : t)), "x.csv has times that go back within the lap"],
    ["a header alone", lines[0], "x.csv holds no lap: it has fewer than two rows"],
  ];
  for (const [name, text, refused] of cases) {
    const read = readLapCsv(text, "x.csv");
    assert.equal(read.refused ?? null, refused, name);
    if (!refused) {
      assert.equal(read.trace.lapLength, before.length, name);
      assert.equal(otherTrack(read.trace, "x.csv", 1200.3), null, name);
      assert.deepEqual([...read.trace.values.time].map((t) => t.toFixed(3)),
                       [...beforeLap.trace.values.time].map((t) => t.toFixed(3)), name);
    }
  }
  // A lap of another track; an older export cut short reads as a lap of a shorter one.
  const cut = readLapCsv(olderExport(lines.slice(0, 100).join("\r\n") + "\r\n"), "cut.csv");
  for (const [trace, name, words] of [
    [readLapCsv(csv, "x.csv").trace, "x.csv", "x.csv is a lap of a 1200 m track; this track's lap is 4200 m"],
    [cut.trace, "cut.csv", "cut.csv is a lap of a 490 m track; this track's lap is 4200 m"]])
    assert.equal(otherTrack(trace, name, 4200), words);
});

const session = "4/1200/3600@1";
const entry = (id, kind, lapTime, options = {}) => ({
  id, lapLength: 1200, kind, session: kind === "file" ? null : "other@" + id, when: Date.UTC(2024, 11, id, 12),
  name: kind === "file" ? "mate" + id + ".csv" : null, lap: { number: id, time: lapTime, trace: { id } }, ...options });
const stored = [entry(1, "best", 80.1), entry(2, "best", 79.8), entry(3, "kept", 79.5, { session }),
                entry(4, "file", 79.0), entry(5, "kept", 80.4)];

test("reference: each choice picks its kept lap", () => {
  const cases = [
    ["session", stored, null],
    ["best", stored, { source: "best", id: 2 }],         // the fastest lap of other sessions, no file
    ["best", stored.filter((e) => e.id !== 2), { source: "best", id: 1 }],
    ["best", [entry(3, "kept", 79.5, { session }), entry(4, "file", 79)], null],
    ["lap:4", stored, { source: "file", id: 4 }],
    ["lap:3", stored, { source: "lap", id: 3 }],
    ["lap:9", stored, null],                              // let go since, or cleared
    ["nonsense", stored, null],
  ];
  for (const [value, laps, want] of cases) {
    const lap = chosenLap(parseChoice(value), laps, session);
    assert.deepEqual(lap && { source: lap.source, id: lap.trace.id }, want, value);
  }
  for (const value of ["session", "best", "lap:12"]) assert.equal(choiceValue(parseChoice(value)), value);
  const now = Date.UTC(2024, 11, 5, 13);
  assert.deepEqual(choiceOptions(stored, session, now).map((o) => o.label), [
    "this session's best", "best here before", "today, lap 5: 1:20.400 (kept)", "file mate4.csv: 1:19.000",
    "3 Dec, lap 3: 1:19.500 (kept)", "2 Dec, lap 2: 1:19.800", "1 Dec, lap 1: 1:20.100"]);
});

test("reference: the words that say which lap the delta is to", () => {
  const now = Date.UTC(2024, 11, 5, 13);
  const cases = [
    [{ source: "session", lap: 12 }, "lap 12 (today)"],
    [{ source: "best", lap: 7, when: Date.UTC(2024, 11, 3, 12) }, "best here, 3 Dec"],
    [{ source: "lap", lap: 7, when: Date.UTC(2024, 10, 28, 12) }, "lap 7, 28 Nov"],
    [{ source: "lap", lap: 7, when: Date.UTC(2024, 11, 5, 9) }, "lap 7 (today)"],
    [{ source: "file", lap: null, name: "anna-spa.csv" }, "team mate's file anna-spa.csv"],
    [null, null],
  ];
  for (const [reference, words] of cases) assert.equal(referenceWords(reference, now), words);
});

test("reference: what the browser keeps for a track stays within its bounds", () => {
  const lapOf = (time) => ({ number: 1, time });
  const many = (kind, n) => Array.from({ length: n }, (_, i) => entry(100 + i, kind, 80));
  // A session's best replaces its own, only when faster; the oldest sessions give way.
  assert.equal(planSessionBest([entry(1, "best", 80, { session })], 1200, session, lapOf(80.2), 9), null);
  assert.deepEqual(planSessionBest([entry(1, "best", 80, { session })], 1200, session, lapOf(79.9), 9).drop, [1]);
  const full = many("best", keptBounds.best);
  assert.deepEqual(planSessionBest(full, 1200, session, lapOf(79), 9).drop, [100]);
  // A lap marked again is let go; one more than the bound is refused.
  const kept = entry(7, "kept", 80, { session, lap: { number: 4, time: 80 } });
  assert.deepEqual(planKeep([kept], 1200, session, { number: 4, time: 80 }, 9), { put: null, drop: [7] });
  assert.equal(planKeep(many("kept", keptBounds.kept), 1200, session, lapOf(80), 9).refused,
               "20 laps are kept for this track already: let one go first");
  // A file read in again replaces itself; the oldest files give way.
  assert.deepEqual(planFile([entry(4, "file", 79)], 1200, "mate4.csv", lapOf(79), 9).drop, [4]);
  assert.deepEqual(planFile(many("file", keptBounds.file), 1200, "new.csv", lapOf(79), 9).drop, [100]);
  assert.deepEqual(planFile([], 1200, "new.csv", lapOf(79), 9).put,
                   { lapLength: 1200, kind: "file", session: null, when: 9, name: "new.csv", lap: lapOf(79) });
});
