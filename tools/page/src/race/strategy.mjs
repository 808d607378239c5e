// Strategy in a timed race: the stops still to make, the fuel to put in, and the last lap the
// car can still come in on the fuel in the tank. Pure.
//
//   import { plan } from "./strategy.mjs";
//   plan({ fuelPerLap, pace, litres, lap, lapShare, lapStartLitres, now, endTime, marginLaps,
//          stopCost, tank, mostHeld })
//
// fuelPerLap (litres) and pace (s a lap) from the clean laps; litres in the tank; lap under
// way and the share of it done; lapStartLitres, in the tank when that lap began (or after a
// refuel in it); now and endTime on the session clock; marginLaps of fuel to keep; stopCost (s
// a stop takes); tank (litres it holds, or null); mostHeld (the most the tank has held).
//
// Gives { fuelToAdd, lastStopLap, stopsToEnd }, each null while unknown:
//   fuelToAdd    litres to put in over the stops to come, to reach the end with the margin, the
//                laps the stops themselves cost counted (a stop that takes as long as a lap is
//                a lap less to race); 0 when the tank lasts
//   lastStopLap  the last lap the car can end on the fuel it has and still keep the margin: the
//                lap to come in on at the latest; null when no stop is needed
//   stopsToEnd   stops to make: 0 when the tank lasts; past one, only with the tank's size
// The race runs to the end of the lap under way when the time runs out.

// Laps still to start after the one under way, with `stops` stops on the way.
function lapsAfter(now, endTime, pace, lapShare, stopTime) {
  const lapEnds = now + (1 - lapShare) * pace + stopTime;
  return lapEnds < endTime ? Math.ceil((endTime - lapEnds) / pace) : 0;
}

export function plan(o) {
  const unknown = { fuelToAdd: null, lastStopLap: null, stopsToEnd: null };
  const { fuelPerLap, pace, litres, now, endTime, marginLaps } = o;
  if (!(fuelPerLap > 0) || !(pace > 0) || litres === null || now === null || !(endTime > 0) || o.lap === null)
    return unknown;
  const share = Math.min(1, Math.max(0, o.lapShare ?? 0));
  // The rest of the lap under way burns what a lap burns less what this one has burnt: a lap
  // burns its fuel unevenly along its length.
  const burnt = Math.max(0, (o.lapStartLitres ?? litres + share * fuelPerLap) - litres);
  const rest = Math.max(0, fuelPerLap - burnt);
  const need = (stops) => rest - litres +
    (lapsAfter(now, endTime, pace, share, stops * (o.stopCost ?? 0)) + marginLaps) * fuelPerLap;
  if (need(0) <= 0) return { fuelToAdd: 0, lastStopLap: null, stopsToEnd: 0 };
  // The laps the fuel at the lap's start lasts with the margin kept: that lap is the first.
  const lasts = Math.floor((o.lapStartLitres ?? litres) / fuelPerLap - marginLaps);
  const result = { fuelToAdd: null, lastStopLap: Math.max(o.lap, o.lap + lasts - 1), stopsToEnd: null };
  if (!Number.isFinite(o.stopCost) || o.stopCost < 0) return result;
  // A stop fills what the tank has room for when the car comes in with its margin.
  const room = (o.tank > 0 ? o.tank : o.mostHeld ?? 0) - marginLaps * fuelPerLap;
  const enough = (stops) => need(stops) <= stops * room;
  // The fewest stops that reach the end; with the tank's size unknown, only one stop is sure.
  let stops = 1;
  const most = o.tank > 0 && room > 0 ? Math.ceil(need(0) / room) : 1;
  while (stops < most && !enough(stops)) stops += 1;
  if (!enough(stops)) return result;
  return { ...result, fuelToAdd: Math.max(0, need(stops)), stopsToEnd: stops };
}
