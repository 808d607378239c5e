// The map's pure parts: the path fitted into a box, points along it, and the cars' marks.
import assert from "node:assert/strict";
import test from "node:test";
import { pageModule } from "./stream.mjs";

const { carMarks, fitPath, pointAt } = await import(pageModule("track_map.mjs"));

// A square lap of 400 m, corners at (0,0) (100,0) (100,100) (0,100), every 5 m.
const square = (() => {
  const x = [], z = [];
  for (let d = 0; d <= 400; d += 5) {
    const side = Math.min(3, Math.floor(d / 100)), along = d - side * 100;
    x.push([along, 100, 100 - along, 0][side] + (d === 400 ? 0 : 0));
    z.push([0, along, 100, 100 - along][side]);
  }
  x[80] = 0; z[80] = 0;
  return { lapLength: 400, step: 5, x, z };
})();

test("a point along the path is where that distance lies, round and round the lap", () => {
  const cases = [[0, [0, 0]], [50, [50, 0]], [102.5, [100, 2.5]], [250, [50, 100]], [399, [0, 1]],
                 [450, [50, 0]], [-50, [0, 50]]];
  for (const [distance, [x, z]] of cases) {
    const [px, pz] = pointAt(square, distance);
    assert.ok(Math.abs(px - x) < 1e-9 && Math.abs(pz - z) < 1e-9, `${distance} m: ${px}, ${pz}`);
  }
});

// The same square where a real track lies: its coordinates nowhere near the world's origin.
const away = { ...square, x: square.x.map((x) => x + 5200), z: square.z.map((z) => z - 3100) };

test("the fitted path fills the box inside its margin, unstretched, wherever the track lies", () => {
  for (const [width, height] of [[300, 200], [200, 300]]) {
    const far = fitPath(away, width, height, 10);
    for (let i = 0; i < away.x.length; ++i) {
      const [x, y] = far.toScreen(away.x[i], away.z[i]);
      assert.ok(x >= 10 - 1e-9 && x <= width - 10 + 1e-9 && y >= 10 - 1e-9 && y <= height - 10 + 1e-9,
                `point ${i} at ${x}, ${y} in ${width} x ${height}`);
    }
    const fit = fitPath(square, width, height, 10);
    const corners = [[0, 0], [100, 100]].map(([x, z]) => fit.toScreen(x, z));
    const size = Math.min(width, height) - 20;
    assert.ok(Math.abs(corners[1][0] - corners[0][0] - size) < 1e-9);
    assert.ok(Math.abs(corners[1][1] - corners[0][1] - size) < 1e-9);
    assert.ok(Math.abs((corners[0][0] + corners[1][0]) / 2 - width / 2) < 1e-9);
    assert.ok(Math.abs((corners[0][1] + corners[1][1]) / 2 - height / 2) < 1e-9);
  }
});

test("the leader and the cars one place ahead and behind the player are marked", () => {
  const record = (places, player) => ({ vehicleCount: places.length, place: places.concat(Array(64 - places.length).fill(0)),
                                        lapDistance: places.map((_, i) => 10 * i), playerIndex: player });
  const cases = [
    { places: [3, 1, 2, 4, 5], player: 0, roles: ["player", "leader", "ahead", "behind", "other"] },
    { places: [1, 2, 3], player: 0, roles: ["player", "behind", "other"] },
    { places: [2, 1, 3], player: 2, roles: ["ahead", "leader", "player"] },
    { places: [1, 0, 2], player: 2, roles: ["leader", "player"] },
  ];
  for (const c of cases) {
    const marks = carMarks(record(c.places, c.player));
    assert.deepEqual(marks.map((m) => m.role), c.roles, JSON.stringify(c.places));
    assert.deepEqual(marks.map((m) => m.distance), marks.map((m) => 10 * m.car));
  }
});
