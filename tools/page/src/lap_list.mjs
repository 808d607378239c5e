// The lap history's rows from the race model's laps: each lap as the list shows it, and the
// best of them. Pure.
//
//   import { shownLap, bestLap } from "./lap_list.mjs";
//   shownLap(lap)    // { number, time, sectors, fuelUsed, marks: [names], clean, trace }
//   bestLap(laps)    // the fastest clean one of shown laps, or null
import { markNames } from "./race/laps.mjs";

// The simulator's time where it gave one, else the page's own.
export function shownLap(lap) {
  return { number: lap.number, time: lap.simulatorTime ?? lap.time, sectors: lap.sectors,
           fuelUsed: lap.fuelUsed ?? NaN, marks: markNames(lap), clean: lap.clean, trace: lap.trace };
}

export function bestLap(laps) {
  let best = null;
  for (const lap of laps) if (lap.clean && lap.time > 0 && (!best || lap.time < best.time)) best = lap;
  return best;
}
