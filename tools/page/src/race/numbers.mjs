// The numbers a driver sees, from a session's parts after each record: where the car is on
// the lap, the delta to the reference, the fuel figures.
//
//   import { showNumbers } from "./numbers.mjs";
//   showNumbers(s, state, sample, now)   // s: session_parts.mjs's session; sets state's numbers
import { timeAtDistance } from "./delta.mjs";
import { estimate } from "./fuel.mjs";
import { describeReference, referenceOf } from "./reference.mjs";
import { lapPlace, racingPhases } from "./session_parts.mjs";

export function showNumbers(s, state, sample, now) {
  const open = s.ledger.open;
  const place = lapPlace(s, now);
  state.lap = place.lap;
  state.lapChanges = s.ledger.changes;
  state.lapTime = place.time;
  state.lapDistance = place.distance;
  state.here = sample.position && state.lapDistance !== null
    ? { lap: state.lap, distance: state.lapDistance, x: sample.position[0], z: sample.position[2] } : null;
  const reference = referenceOf(s.chosen, s, state.car);
  if (reference !== s.referenceShown) {
    s.referenceShown = reference;
    state.reference = describeReference(reference);
  }
  state.referenceLap = state.reference?.source === "session" ? reference.number : null;
  state.referenceTime = state.reference ? state.reference.time : null;
  state.timeLeft = s.info.endTime > 0 && now !== null ? Math.max(0, s.info.endTime - now) : null;
  state.yellowAhead = yellowAhead(sample);
  state.delta = state.predictedLap = null;
  const racing = racingPhases.includes(sample.session.phase);
  if (reference && racing && state.lapDistance !== null && state.lapTime !== null && !state.pit && !open.marks.jumped) {
    const then = timeAtDistance(reference.trace, state.lapDistance);
    if (then !== null) {
      state.delta = state.lapTime - then;
      state.predictedLap = reference.time + state.delta;
    }
  }
  const clean = cleanLaps(s, state);
  const L = s.info.lapLength;
  Object.assign(state, estimate(clean, sample.fuel, {
    now, endTime: s.info.endTime, lapShare: state.lapDistance === null ? 0 : state.lapDistance / L,
    marginLaps: state.fuelMarginLaps }));
}

// The current car's clean laps, worked out again only when the laps have changed.
function cleanLaps(s, state) {
  const key = s.ledger.changes + "/" + state.car;
  if (key !== s.cleanKey) {
    s.cleanKey = key;
    s.clean = state.laps.filter((lap) => lap.clean && lap.car === state.car);
  }
  return s.clean;
}

// The sector after the player's, numbered from 1, while any local yellow is out there.
function yellowAhead({ sector, sectorFlags }) {
  if (sector === null) return null;
  const next = (sector + 1) % 3;
  return sectorFlags[next] !== 0 ? next + 1 : null;
}
