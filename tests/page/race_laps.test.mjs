// The race model's laps, their traces and the map, built from a stream the real plug-in sent,
// driven by the simulated host round a 1000 m track from the grid (the page.stream fixture), against
// what the host knows: its own lap times (its --verbose lines), and in each scoring update the
// player's session time, lap start and lap distance, and the position it reported with them.
import assert from "node:assert/strict";
import fs from "node:fs";
import test from "node:test";
import { pageModule, recordDecoder, recordedStream, streamPath } from "./stream.mjs";

const { createRaceModel } = await import(pageModule("race_model.mjs"));
const { markNames } = await import(pageModule("race/laps.mjs"));
const { shownLap, bestLap } = await import(pageModule("lap_list.mjs"));
const { loadLayout, syntheticRace } = await import("./synthetic_race.mjs");
const { pointAt, mapPath } = await import(pageModule("track_map.mjs"));
const { gridDistance } = await import(pageModule("lap_traces.mjs"));

const stream = recordedStream();
const layout = loadLayout();

// "   35.74 s  lap 2, ..., last lap 29.326 s, ...": lap 1 took 29.326 s.
function hostLapTimes() {
  const text = fs.readFileSync(streamPath.replace(/\.corvrec$/, "-host.txt"), "latin1");
  const times = new Map();
  for (const [, lap, last] of text.matchAll(/lap (\d+), place .*?last lap (-?[\d.]+) s/g))
    if (Number(last) > 0) times.set(Number(lap) - 1, Number(last));
  return times;
}

// Each scoring update: what the host said of the player then.
function scoringUpdates(from = 0) {
  const updates = [];
  let time = NaN;
  for (let i = from; i < stream.length; ++i) {
    const { r } = stream[i];
    if (r.sessionTime !== time && r.lapNumber >= 1)
      updates.push({ index: i, r, distance: r.lapDistance[r.playerIndex] + 0.5,
                     intoLap: r.sessionTime - r.lapStartTime });
    time = r.sessionTime;
  }
  return updates;
}

function feed(from = 0) {
  const model = createRaceModel();
  const seen = [];
  let path = null;
  for (let i = from; i < stream.length; ++i) {
    model.feed(stream[i].r, stream[i].arrival * 1000);
    path = path || mapPath(model.state.laps);
    seen.push(path);
  }
  return { laps: model.state.laps, path, pathAt: seen };
}

// A loaded machine can starve the plug-in's sender: a lap whose records stopped coming for
// longer than a car needs for 40 m is rightly marked "lost"; no other lap may be.
function marksOf(lap) {
  const during = stream.filter(({ r }) => r.lapNumber === lap.number);
  const stalled = during.some((d, i) => i > 0 && d.arrival - during[i - 1].arrival > 0.5);
  return markNames(lap).filter((name) => !(name === "lost" && stalled));
}

// The trace's value of `channel` at a distance, between its grid points.
function traceAt(trace, channel, distance) {
  const i = Math.min(Math.floor(distance / trace.step), trace.count - 2);
  const f = (distance - gridDistance(trace, i)) / (gridDistance(trace, i + 1) - gridDistance(trace, i));
  const v = trace.values[channel];
  return v[i] + f * (v[i + 1] - v[i]);
}

const whole = feed();

test("every lap the host timed is in the history with the host's time", () => {
  const truth = hostLapTimes();
  assert.ok(truth.size >= 2, "the stream holds at least two timed laps");
  const laps = whole.laps;
  assert.deepEqual(laps.map((lap) => lap.number), [...truth.keys()]);
  for (const lap of laps) {
    assert.ok(Math.abs(lap.simulatorTime - truth.get(lap.number)) < 0.0006, `lap ${lap.number}: ${lap.simulatorTime}`);
    assert.ok(Math.abs(lap.time - lap.simulatorTime) < 0.01, `lap ${lap.number} measured ${lap.time}`);
    assert.ok(Math.abs(lap.sectors[0] + lap.sectors[1] + lap.sectors[2] - lap.time) < 1e-3);
    assert.deepEqual(marksOf(lap), []);
    assert.ok(lap.fuelUsed > 0);
  }
});

test("a trace's time into the lap at a distance is the host's at that distance", () => {
  const laps = new Map(whole.laps.map((lap) => [lap.number, lap.trace]));
  const lapTimes = hostLapTimes();
  let checked = 0;
  for (const { r, distance, intoLap } of scoringUpdates()) {
    const trace = laps.get(r.lapNumber);
    // Just after the line the host's lap distance may still be the old lap's end; and a
    // scoring update made just after the line may come with the telemetry of the lap before
    // (the two updates are separate calls), whose lap the host has already timed.
    if (!trace || intoLap < 1 || intoLap >= lapTimes.get(r.lapNumber)) continue;
    // The host's distance is truncated to the metre: half a metre either way.
    // Between scoring updates the page's clock is the arrival clock: a few hundredths more.
    const slack = 0.5 / Math.max(Math.hypot(...r.localVelocity), 1) + 0.05;
    assert.ok(Math.abs(traceAt(trace, "time", distance) - intoLap) < slack,
              `lap ${r.lapNumber} at ${distance} m: ${traceAt(trace, "time", distance)} s, host ${intoLap} s`);
    checked += 1;
  }
  assert.ok(checked > 200, checked);
});

test("a car at a known lap distance lands where the host put the player at that distance", () => {
  let checked = 0;
  for (const { index, r, distance, intoLap } of scoringUpdates()) {
    const path = whole.pathAt[index - 0];
    if (!path || intoLap < 1) continue;
    const [x, z] = pointAt(path, distance);
    const off = Math.hypot(x - r.position[0], z - r.position[2]);
    // Half a metre of truncation and the telemetry update, at most 20 ms from the scoring one.
    assert.ok(off < 3, `${off.toFixed(2)} m off at ${distance} m of lap ${r.lapNumber}`);
    checked += 1;
  }
  assert.ok(checked > 100, checked);
});

test("a page that joins mid-lap marks that lap and takes the map from the next", () => {
  const lapOne = stream.findIndex(({ r }) => r.lapNumber === 1);
  const middle = stream.findIndex(({ r }, i) => i > lapOne && r.lapNumber === 1 &&
                                  r.sessionTime - r.lapStartTime > 12);
  const joined = feed(middle);
  const [first, second] = joined.laps;
  assert.equal(first.number, 1);
  assert.deepEqual(markNames(first), ["joined"]);
  assert.deepEqual(marksOf(second), []);
  assert.equal(joined.path && joined.pathAt.indexOf(joined.path) > 0, true);
  // The map comes from lap 2, once the simulator's time has confirmed it (within 3 s).
  const lapThreeStart = stream.findIndex(({ r }) => r.lapNumber === 3) - middle;
  const drawn = joined.pathAt.findIndex((path) => path !== null);
  assert.ok(drawn >= lapThreeStart && drawn < lapThreeStart + 120, drawn + " vs " + lapThreeStart);
});

// The stream's pitfalls, in races whose truth is known to the millisecond: the traces stay on
// the true time into the lap at each distance.
const pitfalls = [
  { name: "the lap distance resetting late", race: { lateReset: 0.6 } },
  { name: "datagrams lost", race: { drop: (i) => i % 3 === 1 } },
  { name: "a driven line 4 % longer", race: { line: () => 0.04 } },
  { name: "a Wi-Fi stall", race: { burst: [50, 0.8] } },
  { name: "datagrams arriving late", race: { late: (i) => (i % 40 < 6 ? 120 - 20 * (i % 40) : 0) } },
];

for (const pitfall of pitfalls) {
  test("traces under " + pitfall.name + " keep the true time at each distance", () => {
    const race = syntheticRace(layout, { laps: 4, ...pitfall.race });
    const decode = recordDecoder();
    const model = createRaceModel();
    for (const { bytes, arrived } of race.datagrams) model.feed(decode.decode(bytes), arrived);
    const laps = model.state.laps.filter((lap) => lap.number >= 2);
    assert.deepEqual(laps.map((lap) => lap.number), [2, 3]);
    let worst = 0;
    for (const lap of laps) {
      const { number, trace } = lap;
      assert.deepEqual(markNames(lap), pitfall.marks || []);
      for (let i = 0; i < trace.count; ++i) {
        const truth = race.timeAt(number, gridDistance(trace, i));
        if (truth !== null) worst = Math.max(worst, Math.abs(trace.values.time[i] - truth));
      }
    }
    assert.ok(worst < 0.03, "worst " + worst + " s");
  });
}

test("the lap list shows the fastest clean lap as the best, and the refuel and lost laps' marks", () => {
  const paces = [1, 1, 1.02, 1, 1, 0.99, 1.04];
  const options = { laps: 7, pace: (lap) => paces[lap] ?? 1, pitLap: 3 };
  // A second of datagrams lost, ten seconds into lap 6.
  const lost = Math.round((syntheticRace(layout, options).laps[5].start + 10 - 10) / 0.025);
  const race = syntheticRace(layout, { ...options, drop: (i) => i > lost && i < lost + 40 });
  const decode = recordDecoder();
  const model = createRaceModel();
  for (const { bytes, arrived } of race.datagrams) model.feed(decode.decode(bytes), arrived);
  const shown = model.state.laps.map(shownLap);
  const marked = Object.fromEntries(shown.map((lap) => [lap.number, lap.marks.join(" ")]));
  assert.deepEqual(marked, { 1: "joined", 2: "", 3: "pit refuel", 4: "out-lap", 5: "", 6: "lost" });
  // Lap 2 is the fastest clean one; lap 6, faster still, lost records on the way.
  const truth = (n) => race.laps[n - 1].time;
  assert.ok(truth(6) < truth(2) && truth(2) < truth(5));
  assert.equal(bestLap(shown).number, 2);
  assert.ok(Math.abs(shown[1].time - truth(2)) < 0.002);
});
