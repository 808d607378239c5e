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
//   referenceLap   the lap compared with: the current car's fastest clean lap this session
//   predictedLap   s, the lap time the current lap is heading for
//   sectorDelta    s, the last completed sector against the best earlier time of that sector
//   fuelPerLap     litres, the mean of up to the last 5 clean laps of the current car
//   fuelLapsLeft   laps the fuel in the tank lasts at that rate
//   fuelToFinish   litres to add to reach the session's end, plus the margin (0 when enough)
//   fuelMarginLaps laps of margin in fuelToFinish (setFuelMargin changes it)
//   gapAhead, gapBehind   s to the cars one place ahead and behind
//   gapAheadTrend, gapBehindTrend   s per lap the gap changed over the last laps (+ grows)
//   lap, lapDistance (m into it), lapTime (s into it), sessionTime, sessionNumber, place
//   pit            true while the car stands in the lap, or after a refuel in it
//   paused         true while the simulator is paused (the clock stands)
//   car            counts the cars driven this session, from 1 (a new car: laps from 0 again)
//   here           { lap, distance, x, z } where the player is, or null
//   laps           every lap ended this session, oldest first (race/laps.mjs)
//   setAside       how many values were not finite or not possible, and so not taken
//
// model.referenceTrace(): the reference lap's trace (lap_traces.mjs) or null. model.snapshot():
// a plain object for the browser's store; restore() takes it up only for the same session.
import { createClock } from "./race/clock.mjs";
import { createDistance } from "./race/distance.mjs";
import { timeAtDistance } from "./race/delta.mjs";
import { createFuel, estimate } from "./race/fuel.mjs";
import { createGaps } from "./race/gaps.mjs";
import { createLedger } from "./race/laps.mjs";
import { readSample, traceSample } from "./race/sample.mjs";
import { createSessionRule, sameStoredSession, sessionSnapshot, snapshotVersion } from "./race/session.mjs";
import { createSectors } from "./race/sectors.mjs";
import { createTraceRecorder } from "./lap_traces.mjs";

const racingPhases = [5, 6];  // green, full-course yellow: the phases a lap is raced in

function blankState(marginLaps) {
  return { delta: null, referenceLap: null, predictedLap: null, sectorDelta: null,
           fuelPerLap: null, fuelLapsLeft: null, fuelToFinish: null, fuelMarginLaps: marginLaps,
           gapAhead: null, gapBehind: null, gapAheadTrend: null, gapBehindTrend: null,
           lap: null, lapDistance: null, lapTime: null, sessionTime: null, sessionNumber: null,
           place: null, pit: false, paused: false, car: 1, here: null, laps: [], setAside: 0 };
}

// The working parts of one session.
function newSession(sample, state) {
  Object.assign(state, blankState(state.fuelMarginLaps), { setAside: state.setAside, laps: [] });
  state.sessionNumber = sample.session.number;
  return { info: sample.session, ledger: createLedger(state.laps), distance: createDistance(),
           fuel: createFuel(), gaps: createGaps(), sectors: createSectors(), traces: createTraceRecorder(),
           lapBase: 0, lastTime: sample.session.time };
}

export function createRaceModel(options = {}) {
  const state = blankState(options.fuelMarginLaps ?? 1);
  const sessions = createSessionRule();
  const clock = createClock();
  let s = null;
  let kept = null;
  let lastPosition = null;

  function start(sample) {
    s = newSession(sample, state);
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
    if (!tick.paused) drive(sample, tick.now, scoring);
    s.lastTime = tick.now;
    showNumbers(sample, tick.now);
    return state;
  }

  function drive(sample, now, scoring) {
    const lap = s.ledger.open;
    if (s.distance.drive(sample.speed, now, sample.position) && lap) lap.marks.jumped = true;
    if (scoring) takeScoring(sample, now);
    followLap(sample, now);
    const racing = racingPhases.includes(sample.session.phase);
    const refuel = s.fuel.take(sample.fuel, now) === "refuel";
    if (refuel && s.ledger.open) s.ledger.open.marks.refuel = true;
    if (sample.yellow && s.ledger.open) s.ledger.open.marks.yellow = true;
    state.pit = racing && state.lapTime !== null
      ? s.ledger.stand(sample.speed, now, { refuelled: !!s.ledger.open?.marks.refuel, inRealtime: sample.inRealtime })
      : !!s.ledger.open?.marks.refuel;
    recordTrace(sample, now);
  }

  function takeScoring(sample, now) {
    const { player, places, lapDistances, session } = sample;
    if (player >= 0 && places[player] > 0) {
      const status = s.distance.score(lapDistances[player], session.lapLength, now, session.time);
      if (status === "anchored" || status === "moved") s.lapBase = 0;
      if (status === "moved" && s.ledger.open) s.ledger.open.marks.jumped = true;
    }
    s.ledger.check(session.time, sample.lastLapTime);
    const open = s.ledger.open;
    if (open && session.time >= open.start && open.number >= 1) {
      const delta = s.sectors.take(open, sample.currentSector1, sample.currentSector2);
      if (delta !== null) state.sectorDelta = delta;
    }
    s.gaps.score(sample, state);
    if (open && !open.gapsTaken && session.time >= open.start) open.gapsTaken = s.gaps.atLine(open.number, state);
  }

  // Laps from telemetry (its lap number and lap start), never from the lap distance's reset,
  // which can come late. A lap number gone back within the session is another car.
  function followLap(sample, now) {
    const open = s.ledger.open;
    const { lap: number, lapStart } = sample;
    if (lapStart === null) return;
    const newCar = !!open && number < open.number;
    if (newCar) {
      state.car += 1;
      s.sectors = createSectors();
    }
    if (open && !newCar && number === open.number) return;
    const crossed = open && !newCar && number === open.number + 1 && lapStart > open.start;
    if (crossed) {
      const used = s.fuel.atLine(sample.fuel, now, lapStart);
      if (open.number >= 1) {
        const lap = s.ledger.close(lapStart, used);
        const delta = s.sectors.closed(lap);
        if (delta !== null) state.sectorDelta = delta;
      }
    } else {
      s.fuel.joined();
    }
    s.ledger.begin(number, lapStart, !!crossed, state.car);
    // A new car comes out of the pits: its next lap is an out lap.
    if (newCar) s.ledger.open.marks.pit = true;
    const total = s.distance.total();
    const L = s.info.lapLength;
    if (total !== null) s.lapBase = (crossed ? Math.round(total / L) : Math.floor(total / L)) * L;
  }

  function recordTrace(sample, now) {
    if (state.lapDistance === null || state.lapTime === null || !sample.position) return;
    const finished = s.traces.add(traceSample(sample, state, now), s.info.lapLength);
    if (finished) s.ledger.attach(finished);
  }

  function showNumbers(sample, now) {
    const open = s.ledger.open;
    const total = s.distance.total();
    state.lap = open ? open.number : null;
    state.lapTime = open && now !== null ? Math.max(0, now - open.start) : null;
    // Telemetry says when the line is crossed: a distance a little short of it then is the
    // odometer's error, and the lap begins at 0.
    state.lapDistance = total === null ? null : Math.max(0, total - s.lapBase);
    state.here = sample.position && state.lapDistance !== null
      ? { lap: state.lap, distance: state.lapDistance, x: sample.position[0], z: sample.position[2] } : null;
    const reference = s.ledger.reference(state.car);
    state.referenceLap = reference ? reference.number : null;
    state.delta = state.predictedLap = null;
    const racing = racingPhases.includes(sample.session.phase);
    if (reference && racing && state.lapDistance !== null && state.lapTime !== null && !state.pit && !open.marks.jumped) {
      const then = timeAtDistance(reference.trace, state.lapDistance);
      if (then !== null) {
        state.delta = state.lapTime - then;
        state.predictedLap = reference.time + state.delta;
      }
    }
    const clean = cleanLaps();
    const L = s.info.lapLength;
    Object.assign(state, estimate(clean, sample.fuel, {
      now, endTime: s.info.endTime, lapShare: state.lapDistance === null ? 0 : state.lapDistance / L,
      marginLaps: state.fuelMarginLaps }));
  }

  // The current car's clean laps, worked out again only when the laps have changed.
  let cleanKey = "", clean = [];
  function cleanLaps() {
    const key = state.laps.length + "/" + s.ledger.changes + "/" + state.car;
    if (key !== cleanKey) {
      cleanKey = key;
      clean = state.laps.filter((lap) => lap.clean && lap.car === state.car);
    }
    return clean;
  }

  function snapshot() {
    return s ? sessionSnapshot(s.info, s.lastTime, s.ledger.open, state) : null;
  }

  return {
    feed, state, snapshot,
    restore: (snapshot) => { kept = snapshot && snapshot.version === snapshotVersion ? snapshot : null; },
    setFuelMargin: (laps) => { state.fuelMarginLaps = laps; },
    referenceTrace: () => (s ? s.ledger.reference(state.car)?.trace ?? null : null),
  };
}
