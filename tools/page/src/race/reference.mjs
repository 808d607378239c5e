// The lap the delta is to: the one the driver chose (race_model.mjs's setReference), while it was
// driven on the track of the session under way, else the car's fastest clean lap of the session
// (laps.mjs). A lap of another track would give a delta to nothing the car is driving.
//
//   import { referenceOf, describeReference } from "./reference.mjs";
//   referenceOf(chosen, s, car)   // the lap: { number, time, trace, ... }, or null
//   describeReference(lap)        // state.reference: { source, lap, time, when, name } or null
//
// A chosen lap: { source ("best", "lap" or "file": how it was chosen), number, time (s), when
// (ms since the epoch it was driven or read in), name (a file's), trace (lap_traces.mjs) }.
import { trackKey } from "../lap_store.mjs";

export function referenceOf(chosen, s, car) {
  if (chosen && trackKey(chosen.trace.lapLength) === trackKey(s.info.lapLength)) return chosen;
  return s.ledger.reference(car);
}

// The session's own laps carry no source; their time is the simulator's, once checked.
export function describeReference(lap) {
  if (!lap) return null;
  return { source: lap.source ?? "session", lap: lap.number, time: lap.simulatorTime ?? lap.time,
           when: lap.when ?? null, name: lap.name ?? null };
}
