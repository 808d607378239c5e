// The track map: the player's path over a whole lap in the horizontal plane (world x and z),
// the player placed by position, every other car along the path by its lap distance, and the
// leader and the cars one place ahead and behind marked.
//
// Pure: plain numbers in and out; the view draws what these give.
import { isWhole } from "./lap_traces.mjs";

// The path of a whole lap's trace: its x and z at every grid point.
export function pathOf(trace) {
  return { lapLength: trace.lapLength, step: trace.step, x: Array.from(trace.values.x),
           z: Array.from(trace.values.z) };
}

// The map's path from a session's laps: the first clean lap driven and seen whole.
export function mapPath(laps) {
  const lap = laps.find((l) => l.clean && l.trace && isWhole(l.trace));
  return lap ? pathOf(lap.trace) : null;
}

// The point of the path at `distance` m into the lap (any distance: it wraps round the lap).
export function pointAt(path, distance) {
  const d = ((distance % path.lapLength) + path.lapLength) % path.lapLength;
  const at = d / path.step;
  const i = Math.min(Math.floor(at), path.x.length - 2);
  const f = Math.min(1, at - i);
  return [path.x[i] + f * (path.x[i + 1] - path.x[i]), path.z[i] + f * (path.z[i + 1] - path.z[i])];
}

// Scales and centres the path into a box of `width` by `height` with `margin` round it:
// screen x is world x, screen y is world z, so the map is seen from above.
export function fitPath(path, width, height, margin) {
  let minX = Infinity, maxX = -Infinity, minZ = Infinity, maxZ = -Infinity;
  for (let i = 0; i < path.x.length; ++i) {
    minX = Math.min(minX, path.x[i]);
    maxX = Math.max(maxX, path.x[i]);
    minZ = Math.min(minZ, path.z[i]);
    maxZ = Math.max(maxZ, path.z[i]);
  }
  const scale = Math.min((width - 2 * margin) / Math.max(maxX - minX, 1),
                         (height - 2 * margin) / Math.max(maxZ - minZ, 1));
  const offsetX = (width - scale * (maxX + minX)) / 2;
  const offsetY = (height - scale * (maxZ + minZ)) / 2;
  return { scale, toScreen: (x, z) => [offsetX + scale * x, offsetY + scale * z] };
}

// Every car in the record with its place, lap distance and role: "player", "leader", "ahead"
// (one place ahead of the player), "behind" (one place behind) or "other".
export function carMarks(r) {
  const cars = Math.min(r.vehicleCount, r.place.length);
  const player = r.playerIndex < cars ? r.playerIndex : -1;
  const playerPlace = player >= 0 ? r.place[player] : 0;
  const marks = [];
  for (let car = 0; car < cars; ++car) {
    const place = r.place[car];
    if (!(place > 0)) continue;
    let role = "other";
    if (car === player) role = "player";
    else if (place === 1) role = "leader";
    else if (playerPlace > 0 && place === playerPlace - 1) role = "ahead";
    else if (playerPlace > 0 && place === playerPlace + 1) role = "behind";
    marks.push({ car, place, distance: r.lapDistance[car], role });
  }
  return marks;
}
