// The pit wall's numbers after each record: the stops the session has made and what they cost,
// the stints between them, and the strategy to the end of a timed race. The stops and stints
// are worked out again only when the laps change. Pure.
//
//   import { createPitWall } from "./pit_wall.mjs";
//   const pitWall = createPitWall();
//   pitWall.show(s, state, sample, now)  // after showNumbers (numbers.mjs): sets state's own
//   pitWall.setStopCost(seconds)         // a stop's time as the driver knows it (null: none)
//   pitWall.setTank(litres)              // what the tank holds (null: not known)
//
// It sets on state (race_model.mjs), each null while unknown:
//   stops        the stops measured this session (race/stops.mjs), oldest first
//   stints       the session's stints (race/stints.mjs), oldest first
//   stopCost     s a stop takes, as the strategy counts it: the mean of the stops measured, or
//                the driver's own figure if given since the last stop was measured
//   stopCostFrom "measured" or "set"
//   tank         litres the tank holds, as set
//   fuelToAdd, lastStopLap, stopsToEnd   race/strategy.mjs
//   boxThisLap   true on the last lap to come in on, until the car has stopped in it
import { recentLaps } from "./fuel.mjs";
import { racingPhases } from "./session_parts.mjs";
import { stintsOf } from "./stints.mjs";
import { stopsOf } from "./stops.mjs";
import { plan } from "./strategy.mjs";

const mean = (values) => values.reduce((a, b) => a + b, 0) / values.length;

export function createPitWall() {
  let given = null;      // { seconds, after: stops measured when it was given }
  let tank = null;
  let session = null, changes = -1, stops = [], stints = [], mostHeld = 0;

  function show(s, state, sample, now) {
    if (s !== session) {
      session = s;
      changes = -1;
      mostHeld = 0;
      if (given) given.after = 0;
    }
    if (s.ledger.changes !== changes) {
      changes = s.ledger.changes;
      stops = stopsOf(state.laps, (car) => s.ledger.reference(car));
      stints = stintsOf(state.laps, stops);
    }
    if (sample.fuel !== null) mostHeld = Math.max(mostHeld, sample.fuel);
    state.stops = stops;
    state.stints = stints;
    const measured = stops.length ? mean(stops.map((stop) => stop.cost)) : null;
    const useGiven = given !== null && (measured === null || given.after >= stops.length);
    state.stopCost = useGiven ? given.seconds : measured;
    state.stopCostFrom = useGiven ? "set" : measured === null ? null : "measured";
    state.tank = tank;
    const open = s.ledger.open;
    const recent = recentLaps(s.clean);
    const share = state.lapDistance === null ? 0 : Math.min(1, state.lapDistance / s.info.lapLength);
    const burntKnown = open && !open.joined && !open.marks.refuel;
    const litres = sample.fuel;
    const lapStartLitres = litres === null || state.fuelPerLap === null ? null
      : burntKnown ? litres + s.fuel.forLap() : litres + share * state.fuelPerLap;
    Object.assign(state, plan({
      fuelPerLap: state.fuelPerLap, pace: recent.length ? mean(recent.map((lap) => lap.time)) : null,
      litres, lap: state.lap, lapShare: share, lapStartLitres, now, endTime: s.info.endTime,
      marginLaps: state.fuelMarginLaps, stopCost: state.stopCost, tank, mostHeld }));
    state.boxThisLap = state.lastStopLap !== null && state.lap === state.lastStopLap && !!open && !open.marks.pit &&
      racingPhases.includes(sample.session.phase);
  }

  return {
    show,
    setStopCost: (seconds) => { given = Number.isFinite(seconds) && seconds >= 0 ? { seconds, after: stops.length } : null; },
    setTank: (litres) => { tank = Number.isFinite(litres) && litres > 0 ? litres : null; },
  };
}
