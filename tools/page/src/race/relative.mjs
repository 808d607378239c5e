// The relative: the cars nearest the player on track by the scoring's lap distances, three
// ahead and three behind, each with the gap on track in seconds and whether it is a lap or more
// up or down on the player.
//
//   import { createRelative } from "./relative.mjs";
//   const relative = createRelative(state);       // one for each session: no rows yet
//   relative.score(sample, trace, state)          // each scoring update: sets state.relative
//
// state.relative: { time (the update's session time, s), rows }, the rows from the farthest car
// ahead down to the farthest behind: { car (entry index), place, name, distance (m on track,
// + ahead), gapSeconds, lapsUpDown, isPlayer }. No rows while the player has no place.
//
// gapSeconds: the time the player needs, at the pace of the reference lap (`trace`, its time
// at every 5 m of the lap), to cover the track between the two cars: from the player to a car
// ahead, from a car behind to the player (negative), across the line when the stretch spans it.
// null without a reference lap.
//
// lapsUpDown: +1 a lap or more up on the player, -1 a lap or more down, 0 on the player's lap,
// null while it cannot be known. The record holds no lap count but the player's, so the laps
// come from following every car's lap distance: a reading that falls from near the lap's end
// to near its start is a lap begun. For each car the model keeps the range of n, the laps it has begun
// less the player's, since it first saw both, and narrows it at each update of a race by the
// running order, which is by distance covered (whole metres: a tie says the least):
//   placed ahead of the player:  n >= 0 when it is as far into its lap, else n >= 1
//   placed behind the player:    n <= 0 when it is no further into its lap, else n <= -1
// On the grid, before the start, every car is on the player's lap. The mark is n less the laps
// the gap on track itself spans (a car just past the line, ahead of a player just before it,
// has begun a lap more and is on the same lap); known when the range leaves one answer.
// The range opens again for a car moved (a step no car drives, the next update going on from
// it), when updates come too far apart to tell a lap from a step back, when the order and the
// count disagree, and for every car when the field changes (another count of cars, another
// player entry: the entries may have moved).
import { timeAtDistance } from "./delta.mjs";
import { racingPhases } from "./session_parts.mjs";

const fastestCar = 150;               // m/s, as sample.mjs reads a speed: no car goes faster
const gridPhase = 4;                  // the countdown on the grid
const raceSessions = [10, 13];        // the simulator's numbers of a race's sessions
const stepSlack = 2;                  // m a truncated reading may seem to move either way
const backSlack = 10;                 // m a car may back up between two updates
const shownEachWay = 3;

// Metres into the lap on [0, L), half a metre added back to the truncated reading; null for a
// reading no car can show.
function readDistance(metres, L) {
  if (!(metres >= -L && metres < 2 * L)) return null;
  const m = metres + 0.5;
  return m - Math.floor(m / L) * L;
}

// The gap on track from one point of the lap to another, on [-L/2, L/2): + ahead.
function onTrack(delta, L) {
  return delta - Math.floor(delta / L + 0.5) * L;
}

// The time into the reference lap at `metres`, which may be past its end (into the next lap).
function referenceTime(trace, metres) {
  if (metres < trace.lapLength) return timeAtDistance(trace, metres);
  const lap = timeAtDistance(trace, trace.lapLength);
  const rest = timeAtDistance(trace, metres - trace.lapLength);
  return lap === null || rest === null ? null : lap + rest;
}

// s at the reference's pace from `from` on by `metres` (>= 0).
function referenceSpan(trace, from, metres) {
  if (!trace) return null;
  const start = referenceTime(trace, from);
  const end = referenceTime(trace, from + metres);
  return start === null || end === null ? null : end - start;
}

// `crossed`: the times the gap on track crosses the line (+1 ahead over it, -1 behind).
function mark(car, crossed) {
  const low = car.low - crossed, high = car.high - crossed;
  if (low >= 1) return 1;
  if (high <= -1) return -1;
  return low === 0 && high === 0 ? 0 : null;
}

export function createRelative(state) {
  state.relative = { time: null, rows: [] };
  const cars = new Map();  // entry index: { metres, at, low, high, doubt }
  let field = "";          // the count of cars and the player's entry the cars are known by

  function open(car) {
    car.low = -Infinity;
    car.high = Infinity;
  }

  function openAll() {
    for (const car of cars.values()) open(car);
  }

  // Laps begun from `before` to `metres` in `seconds` (+1, -1 back across the line, 0), or null
  // for a step no car drives.
  function stepLaps(before, metres, seconds, L) {
    const step = onTrack(metres - before, L);
    if (step > fastestCar * seconds + stepSlack || step < -backSlack) return null;
    return before + step >= L ? 1 : before + step < 0 ? -1 : 0;
  }

  // What was known of a car's laps against the player's goes; of every car's, for the player.
  function forget(index, player) {
    if (index === player) openAll();
    else open(cars.get(index));
  }

  // A car began `laps` laps (-1: went back over the line): the range is of its laps less the
  // player's.
  function begun(index, laps, player) {
    if (index !== player) {
      const car = cars.get(index);
      car.low += laps;
      car.high += laps;
      return;
    }
    for (const [i, other] of cars) {
      if (i === player) continue;
      other.low -= laps;
      other.high -= laps;
    }
  }

  // Takes a car's reading: false when it is set aside for this update (a step no car drives,
  // unless the next update goes on from it: then the car was moved).
  function follow(index, metres, now, L, player) {
    const car = cars.get(index);
    if (!car) {
      cars.set(index, { metres, at: now, low: -Infinity, high: Infinity, doubt: null });
      return true;
    }
    const seconds = Math.max(0, now - car.at);
    if (fastestCar * seconds + stepSlack >= L / 2) {
      forget(index, player);
    } else {
      const laps = stepLaps(car.metres, metres, seconds, L);
      if (laps === null) {
        const goesOn = car.doubt && stepLaps(car.doubt.metres, metres, Math.max(0, now - car.doubt.at), L) !== null;
        if (!goesOn) {
          car.doubt = { metres, at: now };
          return false;
        }
        forget(index, player);
      } else if (laps !== 0) {
        begun(index, laps, player);
      }
    }
    Object.assign(car, { metres, at: now, doubt: null });
    return true;
  }

  // The running order says which of the two has covered more.
  function narrow(car, ahead, delta) {
    const bound = ahead ? (delta >= 0 ? 0 : 1) : (delta <= 0 ? 0 : -1);
    const low = ahead ? Math.max(car.low, bound) : car.low;
    const high = ahead ? car.high : Math.min(car.high, bound);
    // The order and the count disagree (one of them is wrong, and which is not known): neither.
    if (low > high) open(car);
    else Object.assign(car, { low, high });
  }

  function score(sample, trace, state) {
    const { player, places, lapDistances, session } = sample;
    const L = session.lapLength, now = session.time;
    state.relative = { time: now, rows: [] };
    if (L === null || now === null) return;
    const fieldNow = sample.cars + "/" + player;
    if (fieldNow !== field) {
      cars.clear();
      field = fieldNow;
    }
    const seen = [];
    for (let i = 0; i < sample.cars; ++i) {
      if (!(places[i] > 0)) continue;
      const metres = readDistance(lapDistances[i], L);
      if (metres === null) state.setAside += 1;
      else if (follow(i, metres, now, L, player)) seen.push(i);
    }
    if (player < 0 || !seen.includes(player)) return;
    const me = cars.get(player);
    const race = session.number >= raceSessions[0] && session.number <= raceSessions[1];
    const racing = race && racingPhases.includes(session.phase);
    const others = [];
    for (const i of seen) {
      if (i === player) continue;
      const car = cars.get(i);
      const delta = car.metres - me.metres;
      const distance = onTrack(delta, L);
      const crossed = Math.round((distance - delta) / L);
      if (race && session.phase === gridPhase) car.low = car.high = crossed;
      else if (racing && places[i] !== places[player]) narrow(car, places[i] < places[player], delta);
      const gapSeconds = distance >= 0 ? referenceSpan(trace, me.metres, distance)
                                       : referenceSpan(trace, car.metres, -distance);
      others.push({ car: i, place: places[i], name: "#" + i, distance,
                    gapSeconds: gapSeconds === null ? null : Math.sign(distance) * gapSeconds,
                    lapsUpDown: race ? mark(car, crossed) : null, isPlayer: false });
    }
    const isAhead = (row) => row.distance > 0 || (row.distance === 0 && row.place < places[player]);
    const nearest = (a, b) => Math.abs(a.distance) - Math.abs(b.distance) || a.place - b.place;
    const ahead = others.filter(isAhead).sort(nearest).slice(0, shownEachWay);
    const behind = others.filter((row) => !isAhead(row)).sort(nearest).slice(0, shownEachWay);
    const self = { car: player, place: places[player], name: "#" + player, distance: 0, gapSeconds: null,
                   lapsUpDown: null, isPlayer: true };
    state.relative.rows = [...ahead.reverse(), self, ...behind];
  }

  return { score };
}
