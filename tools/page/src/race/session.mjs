// Which session the records belong to. A session is known by the simulator's session number,
// the track's lap length and the session's end time; it ends when the records show another of
// those, or its clock or phase going back, on more than one scoring update in a row: one odd
// update (a glitch) ends nothing.
//
//   import { createSessionRule, sameStoredSession } from "./session.mjs";
//   const rule = createSessionRule();
//   rule.observe(session, newScoring, wentBack)   // "first", "same", "odd" or "new"
//   sessionSnapshot(info, time, openLap, state)   // what the browser keeps of a session
//   sameStoredSession(stored, session, lap, best) // whether a kept one is the one under way
//
// `session` is a sample's { number, lapLength, endTime, time, phase }; "odd" means the
// record's scoring is not this session's and is to be set aside.
const confirmations = 2;
const countdown = 4;  // the simulator's phases up to this one come before the start

const keyOf = (s) => s.number + "/" + s.lapLength + "/" + s.endTime;

export function createSessionRule() {
  let current = null;    // { key, phase }
  let candidate = null;  // { key, seen }

  function observe(session, newScoring, wentBack) {
    if (session.lapLength === null || session.endTime === null) return "odd";
    const key = keyOf(session);
    if (!current) {
      current = { key, phase: session.phase };
      return "first";
    }
    const phaseBack = session.phase < current.phase && session.phase <= countdown;
    if (key === current.key && !phaseBack && !wentBack) {
      candidate = null;
      if (newScoring) current.phase = session.phase;
      return "same";
    }
    if (wentBack) {
      current = { key, phase: session.phase };
      return "new";
    }
    if (!newScoring) return "odd";
    candidate = candidate && candidate.key === key ? { key, seen: candidate.seen + 1 } : { key, seen: 1 };
    if (candidate.seen < confirmations) return "odd";
    current = { key, phase: session.phase };
    candidate = null;
    return "new";
  }

  return { observe };
}

// True when a stored session is the one under way: the same key, a clock that ran on (never
// back), no fewer laps done than were stored, and the simulator's best lap no worse than the
// best it had timed then: a session restarted while the page was away fails one of them.
export function sameStoredSession(stored, session, lap, bestLapTime) {
  if (!stored || stored.key !== keyOf(session) || !(session.time >= stored.time - 1)) return false;
  if (lap < stored.lastLap) return false;
  if (stored.bestSimulatorTime > 0 && !(bestLapTime > 0 && bestLapTime <= stored.bestSimulatorTime + 0.001))
    return false;
  return true;
}

export { keyOf as sessionKey };

export const snapshotVersion = 3;

// The checked laps (with their traces) and what tells this session from a restarted one.
export function sessionSnapshot(info, time, openLap, state) {
  const laps = state.laps.filter((lap) => lap.checked);
  const timed = laps.map((lap) => lap.simulatorTime).filter((t) => t > 0);
  return {
    version: snapshotVersion,
    session: { key: keyOf(info), number: info.number, lapLength: info.lapLength, endTime: info.endTime,
               time, lastLap: openLap ? openLap.number : 0,
               bestSimulatorTime: timed.length ? Math.min(...timed) : null },
    car: state.car,
    laps,
  };
}
