// Stints: the laps from one stop to the next, and what they tell of the car over that run: the
// pace of its clean laps, how much of it was lost a lap, the fuel, and the tyres at the stint's
// start and end. Pure: worked out from the ledger's laps alone (race/laps.mjs), which carry
// their tyres (race/lap_records.mjs).
//
//   import { stintsOf, fitSlope } from "./stints.mjs";
//   stintsOf(laps, stops)   // [stint], oldest first; stops: race/stops.mjs's, measured
//
// A stint ends with the lap the car stopped in the pits (marked pit), or where another car
// takes over; the next begins with the lap after. Each stint: { number (from 1), car, firstLap,
// lastLap, laps (ended in it), cleanLaps, best, average, median (s, of its clean laps, by the
// simulator's time where it gave one), paceLoss (s a lap, the slope of a straight line fitted
// to the clean laps' times by lap number; + the car got slower), fuelPerLap (litres, the mean
// of the clean laps' fuel), start, end (the tyres as the first record of its first lap gave
// them, and as the last record of its last lap did, or the last before the car stood at its
// box when it ended in a stop: new tyres may go on there; null where not seen), stop (the stop it ended in, as measured, or
// null), open (true for the last one while it has not ended in a stop) }. A figure with too few
// laps behind it is null.
const fittedFrom = 3;  // clean laps: a line through two is no fit

const mean = (values) => values.reduce((a, b) => a + b, 0) / values.length;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// The least-squares slope of y over x, or null with fewer than `fittedFrom` points.
export function fitSlope(xs, ys) {
  if (xs.length < fittedFrom) return null;
  const mx = mean(xs), my = mean(ys);
  let sxy = 0, sxx = 0;
  xs.forEach((x, i) => {
    sxy += (x - mx) * (ys[i] - my);
    sxx += (x - mx) * (x - mx);
  });
  return sxx > 0 ? sxy / sxx : null;
}

const timeOf = (lap) => lap.simulatorTime ?? lap.time;

function summary(laps, number, open, stops) {
  const clean = laps.filter((lap) => lap.clean);
  const times = clean.map(timeOf);
  const fuels = clean.map((lap) => lap.fuelUsed).filter((litres) => litres !== null);
  const first = laps[0], last = laps.at(-1);
  return {
    number, car: first.car, firstLap: first.number, lastLap: last.number, laps: laps.length,
    cleanLaps: clean.length,
    best: times.length ? Math.min(...times) : null,
    average: times.length ? mean(times) : null,
    median: times.length ? median(times) : null,
    paceLoss: fitSlope(clean.map((lap) => lap.number), times),
    fuelPerLap: fuels.length ? mean(fuels) : null,
    // A lap seen from its middle did not show the tyres at its start.
    start: first.marks.joinedMidLap ? null : first.tyres?.start ?? null,
    end: (last.marks.pit ? last.tyres?.cameIn : null) ?? last.tyres?.end ?? null,
    stop: stops.find((stop) => stop.car === last.car && stop.lap === last.number) ?? null,
    open,
  };
}

export function stintsOf(laps, stops = []) {
  const stints = [];
  let run = [];
  for (const lap of laps) {
    if (run.length && lap.car !== run[0].car) {
      stints.push(summary(run, stints.length + 1, false, stops));
      run = [];
    }
    run.push(lap);
    if (lap.marks.pit) {
      stints.push(summary(run, stints.length + 1, false, stops));
      run = [];
    }
  }
  if (run.length) stints.push(summary(run, stints.length + 1, true, stops));
  return stints;
}
