// Fuel: what each lap burnt, the refuels, and what the tank holds against the session's end.
//
//   import { createFuel, refuelStep } from "./fuel.mjs";
//   const fuel = createFuel();
//   fuel.take(litres, now)         // each record: "refuel" when the tank was filled, else null
//   fuel.atLine(litres, now, lineTime) // the lap ended at lineTime: litres it burnt (or null)
//   fuel.forLap()                  // litres burnt so far in the lap under way
//   estimate(laps, litres, ...)    // fuelPerLap, fuelLapsLeft, fuelToFinish (see below)
//   recentLaps(laps)               // the clean laps the figures are the mean of
//
// The burn across the line is shared between the two laps by time. A rise of more than
// refuelStep over the lowest level since the last refuel is a refuel; less is the float's
// noise. A slow pump adds less than that from one record to the next.
export const refuelStep = 0.05;  // litres
const averagedLaps = 5;

export function createFuel() {
  let level = null, levelAt = null, burnt = 0, known = false, lowest = null;

  function take(litres, now) {
    if (litres === null) return null;
    let event = null;
    if (level !== null && litres < level) burnt += level - litres;
    lowest = lowest === null ? litres : Math.min(lowest, litres);
    if (litres > lowest + refuelStep) {
      event = "refuel";
      lowest = litres;
    }
    if (level === null || litres !== level) {
      level = litres;
      levelAt = now;
    }
    return event;
  }

  function atLine(litres, now, lineTime) {
    if (litres !== null && level !== null && litres < level && now !== null && levelAt !== null && now > levelAt) {
      const share = Math.min(1, Math.max(0, (lineTime - levelAt) / (now - levelAt)));
      burnt += (level - litres) * share;
      level -= (level - litres) * share;
      levelAt = lineTime;
    }
    const used = known ? burnt : null;
    burnt = 0;
    known = true;
    return used;
  }

  // A lap seen from its start counts; one joined in the middle does not.
  function joined() {
    burnt = 0;
    known = false;
  }

  return { take, atLine, joined, forLap: () => burnt };
}

const mean = (values) => values.reduce((a, b) => a + b, 0) / values.length;

export const recentLaps = (laps) => laps.filter((lap) => lap.fuelUsed !== null).slice(-averagedLaps);

// `laps`: the current car's clean laps with their fuel, oldest first. The race runs to the end
// of the lap under way when the time runs out.
export function estimate(laps, litres, { now, endTime, lapShare, marginLaps }) {
  const recent = recentLaps(laps);
  if (recent.length === 0 || litres === null) return { fuelPerLap: null, fuelLapsLeft: null, fuelToFinish: null };
  const fuelPerLap = mean(recent.map((lap) => lap.fuelUsed));
  const pace = mean(recent.map((lap) => lap.time));
  const result = { fuelPerLap, fuelLapsLeft: fuelPerLap > 0 ? litres / fuelPerLap : null, fuelToFinish: null };
  if (!(fuelPerLap > 0) || !(pace > 0) || !(endTime > 0) || now === null) return result;
  const share = Math.min(1, Math.max(0, lapShare ?? 0));
  const lapEnds = now + (1 - share) * pace;
  const more = lapEnds < endTime ? Math.ceil((endTime - lapEnds) / pace) : 0;
  result.fuelToFinish = Math.max(0, (1 - share + more + marginLaps) * fuelPerLap - litres);
  return result;
}
