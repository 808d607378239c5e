// A stop's cost, its time in the pit lane and standing, measured by the race model from the
// session's own laps, against the race generator's truth: what each stop truly cost against the
// car's racing speed on those laps, and how long it was in the lane and stood.
import { test } from "node:test";
import assert from "node:assert/strict";
import { createCodec } from "../../tools/page/src/record_codec.mjs";
import { createRaceModel } from "../../tools/page/src/race_model.mjs";
import { loadLayout, syntheticRace } from "./synthetic_race.mjs";

const layout = loadLayout();
const codec = createCodec(layout);
const paces = [1, 1, 0.98, 1.01, 0.99, 1.0, 0.985, 1.0, 0.995, 1.0, 0.99, 1.0, 0.995];
const pace = (lap) => paces[lap] ?? 1;

function run(race) {
  const model = createRaceModel();
  for (const { bytes, arrived } of race.datagrams) model.feed(codec.decode(bytes), arrived);
  return model.state;
}

const twoStops = [{ lap: 4, litres: 30, standing: 8 }, { lap: 8, litres: 10, standing: 4 }];
const cases = [
  { name: "two stops through the pit lane", race: { laps: 11, pace, stops: twoStops } },
  { name: "tyres losing 1 % of their speed a lap: the stop's cost is not theirs",
    race: { laps: 11, pace, stops: twoStops, wear: 0.01 } },
  { name: "a slow pump: 2 l in 8 s", race: { laps: 7, pace, stops: [{ lap: 3, litres: 2, standing: 8 }] } },
  { name: "a track of 4 km", race: { laps: 5, length: 4000, stops: [{ lap: 2, litres: 20, standing: 6 }] } },
];

for (const c of cases) {
  test("stops: " + c.name, () => {
    const race = syntheticRace(layout, c.race);
    const { stops } = run(race);
    assert.deepEqual(stops.map((s) => s.lap), race.stops.map((s) => s.lap));
    stops.forEach((stop, i) => {
      const truth = race.stops[i];
      assert.ok(Math.abs(stop.cost - truth.cost) < 0.5, "cost " + stop.cost + " vs " + truth.cost);
      assert.ok(Math.abs(stop.lane - truth.lane) < 0.3, "lane " + stop.lane + " vs " + truth.lane);
      assert.ok(Math.abs(stop.standing - truth.standing) < 0.05, "standing " + stop.standing);
      assert.ok(Math.abs(stop.added - truth.added) < 0.01 * truth.added, "added " + stop.added);
    });
  });
}

test("stops: a car that stops dead at its box, with no limiter, has a cost and no lane", () => {
  // The generator's plain stop: full speed to the box, 4 s standing, full speed away.
  const { stops } = run(syntheticRace(layout, { laps: 6, pace, pitLap: 3 }));
  assert.equal(stops.length, 1);
  assert.equal(stops[0].lane, null);
  assert.ok(Math.abs(stops[0].cost - 4) < 0.1, "cost " + stops[0].cost);
});

test("stops: a stop the page did not see whole is not measured", () => {
  // Records lost for 3 s in the lane (60 m on the limiter), on the way to the box.
  const race = syntheticRace(layout, { laps: 6, pace, stops: [{ lap: 3, litres: 20, standing: 6 }],
                                       drop: (i) => i >= 3080 && i < 3200 });
  const state = run(race);
  assert.ok(state.laps.find((l) => l.number === 3).marks.lost);
  assert.deepEqual(state.stops, []);
});
