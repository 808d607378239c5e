// The session's laps as the lap views need them: each lap's time, sectors, fuel used and marks
// with its trace, the map's path from the first clean lap, and where the player is now.
//
// Lap times and sectors are the simulator's own (playerLastLapTime and playerLastSector1/2 in
// the first scoring update after the line); the trace's own time is kept beside them. Marks say
// what keeps a lap from being a reference: "joined" (seen from mid-lap), "lost" (records
// missing), "yellow" (a full-course yellow during the lap), "refuel" (the fuel rose).
//
// Where the player is on the lap (the lap, the distance into it, the time into it and the
// session clock) is the race model's (race_model.mjs), so that the laps, the map and the
// model's numbers never disagree.
//
// Pure: fed each decoded record with the race model's state after it; no DOM and no timers.
import { createTraceRecorder, isWhole } from "./lap_traces.mjs";
import { pathOf } from "./track_map.mjs";

export function createLapsSession() {
  const state = {
    lapLength: 0,
    sessionNumber: -1,
    sessionTime: NaN,
    laps: [],       // finished laps, oldest first
    path: null,     // the map's path, once a clean lap has been driven (or kept from before)
    here: null,     // { lap, distance, x, z } of the player's newest record
    generation: 0,  // counts the sessions begun, so that a caller sees a new one
  };
  let recorder = createTraceRecorder();
  let open = null;       // the lap under way: { number, fuelAtStart, yellow, refuel }
  let awaiting = null;   // a finished lap waiting for the simulator's time for it
  let lastFuel = NaN;

  function restart(r) {
    state.generation += 1;
    state.lapLength = r.lapLength;
    state.sessionNumber = r.sessionNumber;
    state.laps = [];
    state.path = null;
    recorder = createTraceRecorder();
    open = null;
    awaiting = null;
  }

  // One record and the race model's state once it has taken it; true when the laps changed.
  function add(r, race) {
    if (r.lapLength !== state.lapLength || r.sessionNumber !== state.sessionNumber ||
        r.sessionTime < state.sessionTime - 1) restart(r);
    state.sessionTime = r.sessionTime;
    let changed = false;
    if (awaiting && r.sessionTime >= awaiting.endsAt && r.playerLastLapTime > 0) {
      settle(awaiting, r);
      awaiting = null;
      changed = true;
    }
    const at = placeOnLap(r, race);
    if (!at) return changed;
    state.here = { lap: at.lap, distance: at.distance, x: r.position[0], z: r.position[2] };
    let ended = null;
    if (!open || open.number !== at.lap) {
      if (open && at.lap === open.number + 1) {
        open.fuelAtEnd = r.fuel;
        ended = open;
      }
      open = { number: at.lap, fuelAtStart: r.fuel, yellow: false, refuel: false };
    }
    if (r.yellowFlagState > 0) open.yellow = true;
    if (r.fuel > lastFuel + 0.05) open.refuel = true;
    lastFuel = r.fuel;
    const finished = recorder.add({
      lap: at.lap, distance: at.distance, time: at.time, clock: at.clock,
      values: { speed: speedOf(r), throttle: r.unfilteredThrottle, brake: r.unfilteredBrake,
                clutch: r.unfilteredClutch, steering: r.unfilteredSteering, gear: r.gear,
                rpm: r.engineRpm, x: r.position[0], z: r.position[2] },
    }, r.lapLength);
    if (finished && finished.lap >= 1) {
      // A lap the simulator never timed is kept with the trace's own time.
      if (awaiting) {
        settle(awaiting, null);
        changed = true;
      }
      awaiting = { trace: finished, lap: ended, endsAt: r.lapStartTime };
      if (!state.path && isWhole(finished) && !(ended && ended.refuel)) state.path = pathOf(finished);
    }
    return changed;
  }

  function settle(pending, r) {
    const { trace, lap } = pending;
    const marks = [];
    if (trace.filled < trace.count) marks.push("joined");
    else if (trace.holes > 0) marks.push("lost");
    if (lap && lap.yellow) marks.push("yellow");
    if (lap && lap.refuel) marks.push("refuel");
    if (!r) marks.push("untimed");
    const time = r ? r.playerLastLapTime : trace.lapTime;
    const s1 = r ? r.playerLastSector1 : NaN, s2 = r ? r.playerLastSector2 : NaN;
    state.laps.push({
      number: trace.lap, time, sectors: [s1, s2 - s1, time - s2],
      fuelUsed: lap && Number.isFinite(lap.fuelAtEnd) ? lap.fuelAtStart - lap.fuelAtEnd : NaN,
      marks, traceTime: trace.lapTime, trace,
    });
  }

  // A session kept from before a reload, shown before its next record: a record that goes on
  // with it (same lap length and number, a clock that ran on) keeps its laps.
  function resume(lapLength, sessionNumber, sessionTime, laps) {
    state.lapLength = lapLength;
    state.sessionNumber = sessionNumber;
    state.sessionTime = sessionTime;
    restore(laps);
  }

  // Laps kept from before a reload of this very session, in front of what came since.
  function restore(laps) {
    const seen = new Set(state.laps.map((lap) => lap.number));
    state.laps = laps.filter((lap) => !seen.has(lap.number)).concat(state.laps)
      .sort((a, b) => a.number - b.number);
  }

  // The track's map from an earlier session there, until this one has a clean lap of its own.
  function usePath(path) {
    if (!state.path && path && path.lapLength === state.lapLength) state.path = path;
  }

  // Forgets the laps (the button that clears them); the map stays.
  function clear() {
    state.laps = [];
  }

  return { add, resume, restore, usePath, clear, state };
}

// { lap, distance (m into the lap), time (s into the lap), clock (session s) } from the model,
// or null while it does not know them (before the first scoring update, say).
function placeOnLap(r, race) {
  if (!(r.lapLength > 0) || race.lap === null || race.lapDistance === null ||
      race.lapTime === null || race.sessionTime === null) return null;
  return { lap: race.lap, distance: race.lapDistance, time: race.lapTime, clock: race.sessionTime };
}

function speedOf(r) {
  const [x, y, z] = r.localVelocity;
  return Math.hypot(x, y, z);
}

// The fastest lap without a mark, or null.
export function bestLap(laps) {
  let best = null;
  for (const lap of laps) if (lap.marks.length === 0 && lap.time > 0 && (!best || lap.time < best.time)) best = lap;
  return best;
}
