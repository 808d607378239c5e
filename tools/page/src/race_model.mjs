// The race model: the numbers a driver races by, and the session's laps, derived from the
// stream of records over time. It is the one owner of the race on the page: the session, its
// clock, the distance, the laps with their marks and traces, the fuel and the gaps, each kept by
// a small module of race/. Pure: no DOM, no timers, no storage.
//
//   import { createRaceModel } from "./race_model.mjs";
//   const model = createRaceModel({ fuelMarginLaps: 1 });
//   model.restore(snapshot)               // a session kept from before (taken only if the same)
//   const state = model.feed(record, arrivedMs);   // each plug-in record, decoded, in order
//
// `record` is decoded by name (record_codec.mjs), `arrivedMs` when it arrived on the race's
// steady clock (source.mjs). feed() returns the model's state, the same object every time,
// changed in place (model.state too). Every value is null while it is unknown, never a guess:
//
//   delta          s, behind (+) or ahead (-) of the reference lap at this point of the lap
//   reference      the lap compared with: the one chosen (setReference), else the current car's
//                  fastest clean lap this session; { source ("session", or the chosen lap's),
//                  lap (its number), time (s), when, name } (race/reference.mjs)
//   referenceLap   the reference's number when it is a lap of this session, else null
//   referenceTime  s, the reference's lap time
//   predictedLap   s, the lap time the current lap is heading for
//   sectorDelta    s, the last completed sector against the best earlier time of that sector
//   fuelPerLap     litres, the mean of up to the last 5 clean laps of the current car
//   fuelLapsLeft   laps the fuel in the tank lasts at that rate
//   fuelToFinish   litres to add to reach the session's end, plus the margin (0 when enough)
//   fuelMarginLaps laps of margin in fuelToFinish (setFuelMargin changes it)
//   gapAhead, gapBehind   s to the cars one place ahead and behind
//   gapAheadTrend, gapBehindTrend   s per lap the gap changed over the last laps (+ grows)
//   lap, lapDistance (m into it), lapTime (s into it), sessionTime, sessionNumber, place
//   timeLeft       s to the end of a timed session (0 once it has run out)
//   yellowAhead    the sector (1 to 3) after the player's while it shows a local yellow
//   pit            true while the car stands in the lap, or after a refuel in it
//   paused         true while the simulator is paused (the clock stands)
//   car            counts the cars driven this session, from 1 (a new car: laps from 0 again)
//   here           { lap, distance, x, z } where the player is, or null
//   relative       { time, rows }: the cars nearest on track, from the last scoring update
//                  (race/relative.mjs)
//   stops, stints, stopCost, fuelToAdd, lastStopLap, stopsToEnd, boxThisLap   race/pit_wall.mjs
//   laps           every lap ended this session, oldest first (race/laps.mjs)
//   lapChanges     counts the changes to `laps` (a lap ended, checked or given its trace)
//   setAside       how many values were not finite or not possible, and so not taken
//
// model.setStopCost(seconds), model.setTank(litres): the driver's own figures for the strategy
// (null: none). model.referenceTrace(): the reference lap's trace (lap_traces.mjs) or null.
// model.snapshot(): a plain object for the browser's store; restore() takes it up only for the
// same session. model.setReference(lap): the lap the driver chose to race against
// (race/reference.mjs), or null for the session's best; it holds on its own track, in the
// sessions after too.
import { createClock } from "./race/clock.mjs";
import { showNumbers } from "./race/numbers.mjs";
import { createPitWall } from "./race/pit_wall.mjs";
import { referenceOf } from "./race/reference.mjs";
import { createRelative } from "./race/relative.mjs";
import { readSample } from "./race/sample.mjs";
import { createSessionRule, sameStoredSession, sessionSnapshot, snapshotVersion } from "./race/session.mjs";
import { blankState, drive, newSession } from "./race/session_parts.mjs";

export function createRaceModel(options = {}) {
  const state = blankState(options.fuelMarginLaps ?? 1);
  const sessions = createSessionRule();
  const clock = createClock();
  const pitWall = createPitWall();
  let s = null;
  let kept = null;
  let lastPosition = null;
  let relative = createRelative(state);
  let chosen = null;  // the driver's reference lap (race/reference.mjs), kept across sessions

  function start(sample) {
    s = newSession(sample, state);
    relative = createRelative(state);
    s.chosen = chosen;
    if (kept && sameStoredSession(kept.session, sample.session, sample.lap, sample.bestLapTime)) {
      state.car = kept.car;
      s.ledger.restore(kept.laps);
      s.sectors.restore(kept.laps);
    }
    kept = null;
  }

  function feed(record, arrivedMs) {
    const sample = readSample(record);
    state.setAside += sample.setAside.length;
    const where = sample.position;
    const changed = !!where && !(lastPosition && where.every((v, i) => v === lastPosition[i]));
    if (where) lastPosition = where;
    const tick = clock.take(sample.session.time, arrivedMs / 1000, changed);
    const verdict = sessions.observe(sample.session, tick.newScoring, tick.wentBack);
    if (verdict === "first" || verdict === "new") start(sample);
    if (!s) return state;
    const scoring = tick.newScoring && verdict !== "odd";
    state.paused = tick.paused;
    state.sessionTime = tick.now;
    if (!tick.paused) drive(s, state, sample, tick.now, scoring);
    if (!tick.paused && scoring) relative.score(sample, model.referenceTrace(), state);
    s.lastTime = tick.now;
    showNumbers(s, state, sample, tick.now);
    pitWall.show(s, state, sample, tick.now);
    return state;
  }

  function snapshot() {
    return s ? sessionSnapshot(s.info, s.lastTime, s.ledger.open, state) : null;
  }

  const model = {
    feed, state, snapshot,
    restore: (snapshot) => { kept = snapshot && snapshot.version === snapshotVersion ? snapshot : null; },
    setFuelMargin: (laps) => { state.fuelMarginLaps = laps; },
    setStopCost: pitWall.setStopCost, setTank: pitWall.setTank,
    setReference: (lap) => {
      chosen = lap;
      if (s) s.chosen = lap;
    },
    referenceTrace: () => (s ? referenceOf(s.chosen, s, state.car)?.trace ?? null : null),
  };
  return model;
}
