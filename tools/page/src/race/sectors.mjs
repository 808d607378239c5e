// Sector times of the lap under way from the scoring's current sectors, and each completed
// sector against the best earlier time of that sector this session.
//
//   import { createSectors } from "./sectors.mjs";
//   const sectors = createSectors();
//   sectors.take(openLap, current1, current2)  // each scoring update: a sector's delta or null
//   sectors.closed(lap)                        // a lap ended: its third sector's delta or null
//   sectors.restore(laps)                      // the bests of laps kept from before

export function createSectors() {
  const best = [null, null, null];

  function note(index, time) {
    if (!(time > 0)) return null;
    const delta = best[index] === null ? null : time - best[index];
    if (best[index] === null || time < best[index]) best[index] = time;
    return delta;
  }

  function take(open, current1, current2) {
    let delta = null;
    if (open.sector1 === null && current1 > 0) {
      open.sector1 = current1;
      delta = note(0, current1);
    }
    if (open.sector2 === null && current2 > 0 && open.sector1 !== null) {
      open.sector2 = current2;
      delta = note(1, current2 - open.sector1);
    }
    return delta;
  }

  const closed = (lap) => (lap.sectors[2] === null ? null : note(2, lap.sectors[2]));

  function restore(laps) {
    for (const lap of laps) lap.sectors.forEach((t, i) => note(i, t));
  }

  return { take, closed, restore };
}
