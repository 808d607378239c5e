// The race model: the numbers a driver races by, derived from the stream of datagrams over time.
// Pure: no DOM, no timers, no storage; the same module runs in the page and under node.
//
//   import { createRaceModel } from "./race_model.mjs";
//   const model = createRaceModel(layout, { fuelMarginLaps: 1, restore: snapshot });
//   const state = model.feed(bytes, arrivedMs);   // each accepted plug-in record, in order
//
// `layout` is the record's field table (record_layout.json, RECORD_LAYOUT in the page). `bytes`
// is the datagram (ArrayBuffer, a typed array or a DataView), `arrivedMs` when it arrived on
// any steady clock in milliseconds (performance.now() in the page). feed() returns the model's
// state object; it is the same object every time, changed in place, so copy what you keep.
// model.state is that object too. Every value is null while it is unknown, never a guess:
//
//   delta          s, behind (+) or ahead (-) of the reference lap at this point of the lap
//   referenceLap   the lap number compared with: the best clean lap of the session
//   predictedLap   s, the lap time the current lap is heading for
//   sectorDelta    s, the last completed sector against the best earlier time of that sector
//   fuelPerLap     litres, the mean of up to the last 5 clean laps
//   fuelLapsLeft   laps the fuel in the tank lasts at that rate
//   fuelToFinish   litres to add to reach the session's end, plus the margin (0 when enough)
//   fuelMarginLaps laps of margin in fuelToFinish (setFuelMargin changes it)
//   gapAhead       s to the car one place ahead; gapBehind: s to the car one place behind
//   gapAheadTrend, gapBehindTrend   s per lap the gap changed over the last laps (+ grows)
//   lap            the lap under way (the simulator's number); lapDistance: m into it
//   lapTime        s since the lap under way began
//   sessionTime    s, the session clock now: the last scoring time moved on by arrival time
//   sessionNumber  the session's number; a new one starts the model afresh
//   place          the player's place, from 1
//   pit            true while the car stands still in the lap (a stop) or after a refuel in it
//   laps           every lap completed this session, oldest first (see below)
//
// A lap of `laps`: { number, time (s, line to line), sectors: [s1, s2, s3] (each s or null),
// fuelUsed (litres burnt, null when not known), simulatorTime (the simulator's own time for it,
// null until its scoring says), checked (the simulator's time has been compared), clean (in the
// reference and the averages), marks: { outLap, joinedMidLap, pit, refuel, yellow, timeMismatch,
// jumped } }: true for each reason it is not clean. A lap is a reference only once it is
// checked: its measured time matches the simulator's within 0.1 s. Lap entries are changed in
// place while they are checked (a fraction of a second after the line); laps only grow.
//
// model.referenceTrace(): { lap, time, distance: [...m], elapsed: [...s] } of the reference lap,
// or null. model.snapshot(): a plain object (JSON) holding the session's laps, the reference
// and the fuel history; given back as options.restore, it is taken up only by the same session
// (number, lap length and end time equal, its clock not gone back), so a page reload keeps them.
//
// How the clock and the distance are found. sessionTime comes with scoring only, a few times a
// second, and reaches the page up to one send period late; the model keeps the offset from the
// arrival clock to the session clock as the largest (session time - arrival) of the recent
// scoring updates, the one that came soonest, and moves on with the arrival clock in between.
// The distance is an odometer of the car's speed (telemetry, tens of times a second) on the
// arrival clock, anchored to the scoring's lap distance (whole metres) by the mean over recent updates, so the
// truncation averages out. The lap and its start come from telemetry (lapNumber, lapStartTime),
// never from the lap distance's reset, which can come late.
const needed = ["sessionTime", "lapNumber", "lapStartTime", "position", "localVelocity",
  "yellowFlagState", "sessionEndTime", "sessionNumber", "lapLength", "fuel", "playerSector",
  "playerLastSector1", "playerLastSector2", "playerLastLapTime", "playerCurrentSector1",
  "playerCurrentSector2", "place", "lapDistance", "timeBehindNext", "playerIndex",
  "vehicleCount", "gamePhase"];

const getters = { float: "getFloat32", int32: "getInt32", int16: "getInt16", uint16: "getUint16",
                  int8: "getInt8", uint8: "getUint8" };

const matchWithin = 0.1;        // s between the measured and the simulator's lap time
const checkWindow = 3;          // s after the line for scoring to give the simulator's time
const fuelLaps = 5;
const trendLaps = 3;
const anchorSamples = 16;
const anchorJump = 5;           // m: a scoring distance this far off the odometer is a jump
const clockSamples = 8;
const clockReset = 0.25;        // s: an update this much behind the clock is a pause or a restart
const stoppedSpeed = 0.5;       // m/s
const stoppedFor = 1;           // s standing still in a lap counts as a stop
const refuelStep = 0.02;        // litres: fuel rising by more than this is a refuel

function readersFor(layout) {
  const byName = new Map(layout.fields.map((field) => [field.name, field]));
  const readers = {};
  for (const name of needed) {
    const field = byName.get(name);
    if (!field) throw new Error("the record has no field " + name);
    const get = getters[field.type];
    if (!get) throw new Error("record field " + name + " has unknown type " + field.type);
    readers[name] = { offset: field.offset, step: field.elementSize,
                      count: field.rows * field.columns, get };
  }
  return readers;
}

function blankState(marginLaps) {
  return { delta: null, referenceLap: null, predictedLap: null, sectorDelta: null,
           fuelPerLap: null, fuelLapsLeft: null, fuelToFinish: null, fuelMarginLaps: marginLaps,
           gapAhead: null, gapBehind: null, gapAheadTrend: null, gapBehindTrend: null,
           lap: null, lapDistance: null, lapTime: null, sessionTime: null, sessionNumber: null,
           place: null, pit: false, laps: [] };
}

function noMarks() {
  return { outLap: false, joinedMidLap: false, pit: false, refuel: false, yellow: false,
           timeMismatch: false, jumped: false };
}

// Time into the lap at `distance` along a trace, by linear interpolation.
function traceTime(trace, distance) {
  const d = trace.distance, t = trace.elapsed;
  const n = d.length;
  if (n === 0) return null;
  if (distance <= d[0]) return t[0] * (d[0] > 0 ? Math.max(0, distance) / d[0] : 1);
  if (distance >= d[n - 1]) {
    // Just past the reference's end (the lap under way runs a little long): its last pace.
    if (n < 2) return t[n - 1];
    return t[n - 1] + (distance - d[n - 1]) * (t[n - 1] - t[n - 2]) / (d[n - 1] - d[n - 2]);
  }
  let lo = 0, hi = n - 1;
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (d[mid] <= distance) lo = mid; else hi = mid;
  }
  return t[lo] + (distance - d[lo]) / (d[hi] - d[lo]) * (t[hi] - t[lo]);
}

function mean(values) {
  return values.length ? values.reduce((a, b) => a + b, 0) / values.length : null;
}

export function createRaceModel(layout, options = {}) {
  const read = readersFor(layout);
  let view = null;
  const one = (name) => view[read[name].get](read[name].offset, true);
  const element = (name, i) => view[read[name].get](read[name].offset + i * read[name].step, true);

  let restore = options.restore || null;
  const state = blankState(options.fuelMarginLaps ?? 1);
  let s = null;  // the session's working values

  function startSession(number, lapLength, endTime, sessionTime) {
    const keptLaps = state.laps;
    Object.assign(state, blankState(state.fuelMarginLaps));
    state.laps = keptLaps;
    state.laps.length = 0;
    state.sessionNumber = number;
    s = {
      number, lapLength, endTime,
      lastSessionTime: -Infinity, clock: [], offset: null, speed: 0, moved: null,
      odometer: 0, position: null, lastArrival: null,
      anchor: [], anchorOff: 0, d0: null,
      lapNumber: null, lapStart: null, lapBase: 0, joined: true, fuel: null, fuelAt: null,
      burnt: 0, marks: noMarks(), stoppedSince: null, trace: { distance: [], elapsed: [] },
      sector1: null, sector2: null, pace: null,
      reference: null, pending: [], bestSectors: [null, null, null],
      gapsAtLine: [], gapsPending: false,
    };
    if (restore && restore.session && restore.session.number === number &&
        restore.session.lapLength === lapLength && restore.session.endTime === endTime &&
        sessionTime >= restore.lastSessionTime - 1) {
      for (const lap of restore.laps || []) state.laps.push(lap);
      if (restore.reference) s.reference = restore.reference;
      for (const lap of state.laps)
        lap.sectors.forEach((t, i) => { if (t > 0 && !(s.bestSectors[i] <= t)) s.bestSectors[i] = t; });
      updateAverages();
    }
    restore = null;
  }

  // ---- the session clock --------------------------------------------------------------------

  function takeScoringTime(sessionTime, arrived) {
    if (!(sessionTime > s.lastSessionTime)) return false;
    s.lastSessionTime = sessionTime;
    const sample = sessionTime - arrived;
    if (s.offset !== null && sample < s.offset - clockReset) s.clock.length = 0;
    s.clock.push(sample);
    if (s.clock.length > clockSamples) s.clock.shift();
    s.offset = Math.max(...s.clock);
    return true;
  }

  // ---- the distance -------------------------------------------------------------------------

  // The odometer runs on the arrival clock at the speed shown, so that a record that arrives
  // late puts the car as far on as the time it shows: distance and time stay consistent. The
  // positions only tell a move by the simulator (to the pits, say) from driving.
  function moveOdometer(x, y, z, speed, arrived) {
    if (s.position === null) {
      s.position = [x, y, z];
      s.moved = arrived;
      s.lastArrival = arrived;
      s.speed = speed;
      return true;
    }
    const dt = Math.max(0, arrived - s.lastArrival);
    s.odometer += dt * (speed + s.speed) / 2;
    s.lastArrival = arrived;
    s.speed = speed;
    const [px, py, pz] = s.position;
    if (px === x && py === y && pz === z) return false;  // no telemetry update since
    const step = Math.hypot(x - px, y - py, z - pz);
    const since = Math.max(0.001, arrived - s.moved);
    s.position = [x, y, z];
    s.moved = arrived;
    if (step > 10 + 3 * Math.max(speed, 1) * since) {
      s.marks.jumped = true;  // moved by the simulator, not driven: re-anchor on scoring
      s.anchor.length = 0;
      s.d0 = null;
    }
    return true;
  }

  // `since`: m driven since the scoring update was made (it reaches the page late).
  function takeScoringDistance(metres, since) {
    const L = s.lapLength;
    const odometer = s.odometer - since;
    if (s.d0 === null) {
      s.anchor = [odometer - (metres + 0.5)];
      s.d0 = s.anchor[0];
      s.lapBase = 0;
      s.anchorOff = 0;
      return;
    }
    // The lap this distance is on is the one nearest the odometer's reading.
    const covered = odometer - s.d0;
    const laps = L > 0 ? Math.round((covered - metres) / L) : 0;
    const target = laps * L + metres + 0.5;
    const sample = odometer - target;
    if (Math.abs(sample - s.d0) > anchorJump) {
      // The old lap's end shown just after the line is a late reset, not a move.
      const intoLap = covered - s.lapBase;
      if (L > 0 && metres > L - 100 && intoLap >= 0 && intoLap < 100) return;
      // One reading off is a glitch; three in a row, the car has been moved.
      if (++s.anchorOff < 3) return;
      if (s.anchor.length >= anchorSamples / 2) s.marks.jumped = true;
      s.anchor.length = 0;
    }
    s.anchorOff = 0;
    s.anchor.push(sample);
    if (s.anchor.length > anchorSamples) s.anchor.shift();
    s.d0 = mean(s.anchor);
  }

  function lapDistanceNow() {
    if (s.d0 === null) return null;
    return s.odometer - s.d0 - s.lapBase;
  }

  // ---- laps ---------------------------------------------------------------------------------

  function beginLap(number, start, fuel, fromStart) {
    s.lapNumber = number;
    s.lapStart = start;
    s.joined = !fromStart;
    s.burnt = 0;
    s.marks = noMarks();
    s.marks.joinedMidLap = !fromStart;
    s.stoppedSince = null;
    s.trace = { distance: [], elapsed: [] };
    s.sector1 = s.sector2 = null;
    s.gapsPending = true;
    // At the line the car is a few metres into the new lap; joining, anywhere in it.
    if (s.d0 !== null && s.lapLength > 0) {
      const laps = (s.odometer - s.d0) / s.lapLength;
      s.lapBase = (fromStart ? Math.round(laps) : Math.floor(laps)) * s.lapLength;
    }
    state.pit = false;
  }

  function closeLap(nextStart) {
    const previous = state.laps[state.laps.length - 1];
    const time = nextStart - s.lapStart;
    const marks = s.marks;
    if (previous && (previous.marks.pit || previous.marks.refuel) && previous.number === s.lapNumber - 1)
      marks.outLap = true;
    const lap = {
      number: s.lapNumber, time, sectors: [s.sector1, s.sector2 !== null && s.sector1 !== null ? s.sector2 - s.sector1 : null, null],
      fuelUsed: s.joined ? null : s.burnt, simulatorTime: null, checked: false, clean: false, marks,
    };
    if (s.sector2 !== null) lap.sectors[2] = time - s.sector2;
    state.laps.push(lap);
    if (!s.joined && !marks.jumped && s.lapLength > 0) {
      s.trace.distance.push(s.lapLength);
      s.trace.elapsed.push(time);
    }
    s.pending.push({ lap, trace: s.joined || marks.jumped ? null : s.trace, until: nextStart + checkWindow, after: nextStart });
    if (lap.sectors[2] !== null) noteSector(2, lap.sectors[2]);
  }

  function noteSector(index, time) {
    if (!(time > 0)) return;
    const best = s.bestSectors[index];
    state.sectorDelta = best === null ? null : time - best;
    if (best === null || time < best) s.bestSectors[index] = time;
  }

  function checkPending(sessionTime, lastLapTime) {
    for (let i = 0; i < s.pending.length; ++i) {
      const p = s.pending[i];
      if (sessionTime < p.after) continue;
      if (lastLapTime > 0 && Math.abs(lastLapTime - p.lap.time) <= matchWithin) {
        p.lap.simulatorTime = lastLapTime;
      } else if (sessionTime < p.until) {
        continue;
      } else {
        p.lap.marks.timeMismatch = true;
      }
      p.lap.checked = true;
      const m = p.lap.marks;
      p.lap.clean = !(m.outLap || m.joinedMidLap || m.pit || m.refuel || m.yellow || m.timeMismatch || m.jumped);
      if (p.lap.clean && p.trace && (!s.reference || p.lap.time < s.reference.time))
        s.reference = { lap: p.lap.number, time: p.lap.time, distance: p.trace.distance, elapsed: p.trace.elapsed };
      s.pending.splice(i--, 1);
      updateAverages();
    }
  }

  function updateAverages() {
    const clean = state.laps.filter((lap) => lap.clean && lap.fuelUsed !== null).slice(-fuelLaps);
    state.fuelPerLap = clean.length ? mean(clean.map((lap) => lap.fuelUsed)) : null;
    s.pace = clean.length ? mean(clean.map((lap) => lap.time)) : null;
    state.referenceLap = s.reference ? s.reference.lap : null;
  }

  function updateFuel(fuel, now, distance) {
    state.fuelLapsLeft = state.fuelPerLap > 0 ? fuel / state.fuelPerLap : null;
    state.fuelToFinish = null;
    if (!(state.fuelPerLap > 0) || !(s.pace > 0) || !(s.endTime > 0) || now === null) return;
    // The race runs to the end of the lap under way when the time runs out.
    const L = s.lapLength;
    const share = distance !== null && L > 0 ? Math.min(1, Math.max(0, distance / L)) : 0;
    const lapEnds = now + (1 - share) * s.pace;
    const more = lapEnds < s.endTime ? Math.ceil((s.endTime - lapEnds) / s.pace) : 0;
    const needed = (1 - share + more + state.fuelMarginLaps) * state.fuelPerLap;
    state.fuelToFinish = Math.max(0, needed - fuel);
  }

  function updateGaps(player, cars) {
    state.gapAhead = state.gapBehind = null;
    state.place = null;
    if (player < 0) return null;
    const place = element("place", player);
    if (!(place > 0)) return null;
    state.place = place;
    let ahead = -1, behind = -1;
    for (let i = 0; i < cars; ++i) {
      const p = element("place", i);
      if (p === place - 1) ahead = i;
      else if (p === place + 1) behind = i;
    }
    if (place > 1) state.gapAhead = element("timeBehindNext", player) / 100;
    if (behind >= 0) state.gapBehind = element("timeBehindNext", behind) / 100;
    return { ahead, behind, gapAhead: state.gapAhead, gapBehind: state.gapBehind };
  }

  // Over the laps the same car has been there, at most trendLaps of them.
  function trend(key, carKey) {
    const at = s.gapsAtLine;
    const last = at.length - 1;
    if (last < 0 || at[last][key] === null) return null;
    let first = last;
    while (first > 0 && last - first < trendLaps && at[first - 1][carKey] === at[last][carKey] &&
           at[first - 1][key] !== null && at[first - 1].lap === at[first].lap - 1) --first;
    if (first === last) return null;
    return (at[last][key] - at[first][key]) / (at[last].lap - at[first].lap);
  }

  // ---- one datagram -------------------------------------------------------------------------

  function feed(bytes, arrivedMs) {
    view = bytes instanceof DataView ? bytes
      : ArrayBuffer.isView(bytes) ? new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength)
      : new DataView(bytes);
    const arrived = arrivedMs / 1000;
    const number = one("sessionNumber");
    const lapLength = one("lapLength");
    const endTime = one("sessionEndTime");
    const sessionTime = one("sessionTime");
    // A new session, or the same one started again (its clock went back).
    if (!s || number !== s.number || lapLength !== s.lapLength || endTime !== s.endTime ||
        sessionTime < s.lastSessionTime - 1) startSession(number, lapLength, endTime, sessionTime);

    const newScoring = takeScoringTime(sessionTime, arrived);
    const vx = element("localVelocity", 0), vy = element("localVelocity", 1), vz = element("localVelocity", 2);
    const speed = Math.hypot(vx, vy, vz);
    const fresh = moveOdometer(element("position", 0), element("position", 1), element("position", 2), speed, arrived);
    const now = s.offset === null ? null : arrived + s.offset;
    state.sessionTime = now;

    const playerIndex = one("playerIndex");
    const cars = Math.min(one("vehicleCount"), read.place.count);
    const player = playerIndex < cars ? playerIndex : -1;
    if (newScoring && player >= 0 && element("place", player) > 0)
      takeScoringDistance(element("lapDistance", player), speed * Math.max(0, now - sessionTime));

    // Laps from telemetry.
    const lapNumber = one("lapNumber");
    // Green or under a full-course yellow: the only phases a lap is raced in.
    const gamePhase = one("gamePhase");
    const lapStart = one("lapStartTime");
    const fuel = one("fuel");
    if (s.lapNumber === null) {
      beginLap(lapNumber, lapStart, fuel, false);
    } else if (lapNumber !== s.lapNumber) {
      if (lapNumber === s.lapNumber + 1 && lapStart > s.lapStart) {
        if (s.fuel !== null && fuel < s.fuel && now !== null && now > s.fuelAt) {
          // The burn across the line, shared by time.
          const share = Math.min(1, Math.max(0, (lapStart - s.fuelAt) / (now - s.fuelAt)));
          s.burnt += (s.fuel - fuel) * share;
          s.fuel = s.fuel - (s.fuel - fuel) * share;
        }
        if (s.lapNumber >= 1) closeLap(lapStart);
        beginLap(lapNumber, lapStart, fuel, true);
      } else {
        beginLap(lapNumber, lapStart, fuel, false);  // laps missed or counted again: start over
      }
    }
    if (s.fuel !== null) {
      if (fuel > s.fuel + refuelStep) {
        s.marks.refuel = true;
        state.pit = true;
      } else if (fuel < s.fuel) {
        s.burnt += s.fuel - fuel;
      }
    }
    if (s.fuel === null || fuel !== s.fuel) {
      s.fuel = fuel;
      s.fuelAt = now;
    }
    if (one("yellowFlagState") > 0) s.marks.yellow = true;

    const lapTime = now === null ? null : Math.max(0, now - s.lapStart);
    state.lap = lapNumber;
    state.lapTime = lapTime;
    const distance = lapDistanceNow();
    state.lapDistance = distance;

    // A stop: standing still for a while once the lap is under way.
    const racing = gamePhase === 5 || gamePhase === 6;
    if (speed < stoppedSpeed && lapTime !== null && racing) {
      if (s.stoppedSince === null) s.stoppedSince = now;
      else if (now - s.stoppedSince >= stoppedFor) {
        s.marks.pit = true;
        state.pit = true;
      }
    } else {
      s.stoppedSince = null;
    }

    if (fresh && distance !== null && lapTime !== null && !s.joined) {
      const trace = s.trace;
      const n = trace.distance.length;
      if (distance > 0 && (n === 0 || distance > trace.distance[n - 1])) {
        trace.distance.push(distance);
        trace.elapsed.push(lapTime);
      }
    }

    // Scoring: sectors, the check of finished laps, the gaps.
    if (newScoring) {
      const lastLapTime = one("playerLastLapTime");
      checkPending(sessionTime, lastLapTime);
      if (sessionTime >= s.lapStart && s.lapNumber >= 1) {
        const c1 = one("playerCurrentSector1"), c2 = one("playerCurrentSector2");
        if (s.sector1 === null && c1 > 0) {
          s.sector1 = c1;
          noteSector(0, c1);
        }
        if (s.sector2 === null && c2 > 0 && s.sector1 !== null) {
          s.sector2 = c2;
          noteSector(1, c2 - s.sector1);
        }
      }
      const gaps = updateGaps(player, cars);
      if (s.gapsPending && sessionTime >= s.lapStart && gaps) {
        s.gapsPending = false;
        s.gapsAtLine.push({ lap: s.lapNumber, ahead: gaps.ahead, behind: gaps.behind,
                            gapAhead: gaps.gapAhead, gapBehind: gaps.gapBehind });
        if (s.gapsAtLine.length > trendLaps + 1) s.gapsAtLine.shift();
        state.gapAheadTrend = trend("gapAhead", "ahead");
        state.gapBehindTrend = trend("gapBehind", "behind");
      }
    }

    // The delta: none while standing in the pits or without a reference.
    state.delta = state.predictedLap = null;
    const ref = s.reference;
    if (ref && racing && distance !== null && lapTime !== null && !state.pit && !s.marks.jumped) {
      const refTime = traceTime(ref, distance);
      if (refTime !== null) {
        state.delta = lapTime - refTime;
        state.predictedLap = ref.time + state.delta;
      }
    }
    state.referenceLap = ref ? ref.lap : null;
    updateFuel(fuel, now, distance);
    return state;
  }

  function setFuelMargin(laps) {
    state.fuelMarginLaps = laps;
  }

  function referenceTrace() {
    return s && s.reference ? s.reference : null;
  }

  function snapshot() {
    if (!s) return null;
    const ref = s.reference;
    return {
      version: 1,
      session: { number: s.number, lapLength: s.lapLength, endTime: s.endTime },
      lastSessionTime: s.lastSessionTime,
      laps: state.laps.filter((lap) => lap.checked),
      reference: ref && { lap: ref.lap, time: ref.time, distance: Array.from(ref.distance),
                          elapsed: Array.from(ref.elapsed) },
    };
  }

  return { feed, state, setFuelMargin, referenceTrace, snapshot };
}
