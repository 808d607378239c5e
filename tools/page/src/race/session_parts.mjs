// One session's working parts, and how each record moves them on: the lap from telemetry, the
// distance, a stop, the fuel, the scoring's updates and the lap's trace. Plain functions over a
// session `s` (newSession) and the model's `state` (race_model.mjs), which they change.
//
//   import { blankState, newSession, drive } from "./session_parts.mjs";
//   const s = newSession(sample, state);      // a session begins: state starts afresh
//   drive(s, state, sample, now, scoring)     // each record while the clock runs
import { createDistance } from "./distance.mjs";
import { createFuel } from "./fuel.mjs";
import { createGaps } from "./gaps.mjs";
import { createLedger } from "./laps.mjs";
import { createLapRecords } from "./lap_records.mjs";
import { traceSample } from "./sample.mjs";
import { createSectors } from "./sectors.mjs";
import { createTraceRecorder } from "../lap_traces.mjs";

export const racingPhases = [5, 6];  // green, full-course yellow: the phases a lap is raced in

export function blankState(marginLaps) {
  return { delta: null, reference: null, referenceLap: null, referenceTime: null, predictedLap: null, sectorDelta: null,
           fuelPerLap: null, fuelLapsLeft: null, fuelToFinish: null, fuelMarginLaps: marginLaps,
           gapAhead: null, gapBehind: null, gapAheadTrend: null, gapBehindTrend: null,
           lap: null, lapDistance: null, lapTime: null, sessionTime: null, sessionNumber: null,
           timeLeft: null, yellowAhead: null,
           place: null, pit: false, paused: false, car: 1, here: null, laps: [], lapChanges: 0,
           setAside: 0, stops: [], stints: [], stopCost: null, stopCostFrom: null, tank: null,
           fuelToAdd: null, lastStopLap: null, stopsToEnd: null, boxThisLap: false };
}

// The working parts of one session.
export function newSession(sample, state) {
  Object.assign(state, blankState(state.fuelMarginLaps), { setAside: state.setAside, laps: [] });
  state.sessionNumber = sample.session.number;
  return { info: sample.session, ledger: createLedger(state.laps), distance: createDistance(),
           fuel: createFuel(), gaps: createGaps(), sectors: createSectors(), traces: createTraceRecorder(),
           lapRecords: createLapRecords(),
           lapBase: 0, lastTime: sample.session.time, cleanKey: "", clean: [] };
}

export function drive(s, state, sample, now, scoring) {
  const lap = s.ledger.open;
  if (s.distance.drive(sample.speed, now, sample.position) && lap) lap.marks.jumped = true;
  if (scoring) takeScoring(s, state, sample, now);
  followLap(s, state, sample, now);
  // After the lap that this very record ended is on the list: a scoring update that comes with
  // the line's record checks it at once, as it would the record after, so the moment a lap
  // counts does not hang on which records a thinned stream happens to carry.
  if (scoring) s.ledger.check(sample.session.time, sample.lastLapTime);
  s.lapRecords.take(sample, now);
  const racing = racingPhases.includes(sample.session.phase);
  const refuel = s.fuel.take(sample.fuel, now) === "refuel";
  if (refuel && s.ledger.open) s.ledger.open.marks.refuel = true;
  if (sample.yellow && s.ledger.open) s.ledger.open.marks.yellow = true;
  state.pit = racing && state.lapTime !== null
    ? s.ledger.stand(sample.speed, now, { refuelled: !!s.ledger.open?.marks.refuel, inRealtime: sample.inRealtime })
    : !!s.ledger.open?.marks.refuel;
  recordTrace(s, state, sample, now);
}

function takeScoring(s, state, sample, now) {
  const { player, places, lapDistances, session } = sample;
  if (player >= 0 && places[player] > 0) {
    const status = s.distance.score(lapDistances[player], session.lapLength, now, session.time);
    if (status === "anchored" || status === "moved") s.lapBase = 0;
    if (status === "moved" && s.ledger.open) s.ledger.open.marks.jumped = true;
  }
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
function followLap(s, state, sample, now) {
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
      const lap = Object.assign(s.ledger.close(lapStart, used), s.lapRecords.closed());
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

// Where the car is on its lap at `now`: the lap under way, the time into it and the metres.
export function lapPlace(s, now) {
  const open = s.ledger.open;
  const total = s.distance.total();
  return {
    lap: open ? open.number : null,
    time: open && now !== null ? Math.max(0, now - open.start) : null,
    // Telemetry says when the line is crossed: a distance a little short of it then is the
    // odometer's error, and the lap begins at 0.
    distance: total === null ? null : Math.max(0, total - s.lapBase),
  };
}

// The record's own place on its lap, not the numbers shown for the record before: a trace
// point's time and clock then give the lap's start, which a lap's first and last points carry
// over the line (paired with the record before, each lap's time came out off by the difference
// of the gaps before the two line records: 0.14 s on a stream thinned to 10 a second).
function recordTrace(s, state, sample, now) {
  const place = lapPlace(s, now);
  if (place.distance === null || place.time === null || !sample.position) return;
  const finished = s.traces.add(traceSample(sample, place, now), s.info.lapLength);
  if (finished) s.ledger.attach(finished);
}
