// What the race model takes from one decoded record, with every value it cannot trust set
// aside for this record only: a value that is not finite or lies outside what any car or
// session can show reads null, and `setAside` names it, so that nothing odd enters the model's
// state and the caller can count what was dropped.
//
//   import { readSample } from "./sample.mjs";
//   const sample = readSample(record);   // record: decoded by name (record_codec.mjs)
//   traceSample(sample, place, now)      // the sample as a point of the lap's trace, at its
//                                        // place on the lap (session_parts.mjs's lapPlace)
//
// sample: { session: { number, lapLength, endTime, time, phase }, player (its index or -1),
// cars, lap, lapStart, fuel, speed (m/s), position [x, y, z] (or null), yellow, sector (the
// player's: 0, 1 or 2), sectorFlags (the scoring's local yellows, as the record holds them),
// inRealtime, lastLapTime, bestLapTime, currentSector1, currentSector2, places, lapDistances,
// gapsHundredths, setAside: [names], record (the record itself, for the traces' channels) }.
const fastestCar = 150;       // m/s: anything faster is a glitch
const longestLap = 100000;    // m
const longestSession = 1e6;   // s
const biggestTank = 1000;     // litres
const farthest = 1e6;         // m from the track's origin

const inRange = (value, low, high) => Number.isFinite(value) && value >= low && value <= high;

export function readSample(r) {
  const setAside = [];
  const keep = (name, value, low, high) => {
    if (inRange(value, low, high)) return value;
    setAside.push(name);
    return null;
  };
  const [vx, vy, vz] = r.localVelocity;
  const cars = Math.min(r.vehicleCount, r.place.length);
  const player = r.playerIndex < cars ? r.playerIndex : -1;
  const position = r.position.every((v) => inRange(v, -farthest, farthest)) ? r.position : null;
  if (!position) setAside.push("position");
  return {
    session: {
      number: r.sessionNumber,
      lapLength: keep("lapLength", r.lapLength, 1, longestLap),
      endTime: keep("sessionEndTime", r.sessionEndTime, -longestSession, longestSession),
      time: keep("sessionTime", r.sessionTime, -longestSession, longestSession),
      phase: r.gamePhase,
    },
    player, cars,
    lap: r.lapNumber,
    lapStart: keep("lapStartTime", r.lapStartTime, -longestSession, longestSession),
    fuel: keep("fuel", r.fuel, 0, biggestTank),
    speed: keep("localVelocity", Math.hypot(vx, vy, vz), 0, fastestCar),
    position,
    yellow: r.yellowFlagState > 0,
    sector: keep("playerSector", r.playerSector, 0, 2),
    sectorFlags: r.sectorFlag,
    inRealtime: r.inRealtime !== 0,
    lastLapTime: r.playerLastLapTime,
    bestLapTime: r.playerBestLapTime,
    currentSector1: r.playerCurrentSector1,
    currentSector2: r.playerCurrentSector2,
    places: r.place,
    lapDistances: r.lapDistance,
    gapsHundredths: r.timeBehindNext,
    setAside,
    record: r,
  };
}

// A point of the lap's trace (lap_traces.mjs), placed on the lap by the model's state.
export function traceSample(sample, place, now) {
  const r = sample.record;
  return { lap: place.lap, distance: place.distance, time: place.time, clock: now,
           values: { speed: sample.speed ?? 0, throttle: r.unfilteredThrottle, brake: r.unfilteredBrake,
                     clutch: r.unfilteredClutch, steering: r.unfilteredSteering, gear: r.gear,
                     rpm: r.engineRpm, x: sample.position[0], z: sample.position[2] } };
}
