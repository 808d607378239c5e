// The session's laps: each lap's time, sectors, fuel, trace and the marks that keep it out of the
// reference and the averages, checked against the simulator's own time for it.
//
//   import { createLedger, markLabels } from "./laps.mjs";
//   const ledger = createLedger();
//   ledger.begin(number, start, fromStart, car)  // a lap begins (at `start`, session s)
//   ledger.close(lineTime, fuelUsed)             // the lap under way ended at the line
//   ledger.open                                  // the lap under way (marks, sectors, stop)
//   ledger.check(sessionTime, lastLapTime)       // each scoring update: true when laps changed
//   ledger.attach(trace)                         // a finished lap trace (lap_traces.mjs)
//   ledger.reference(car)                        // the car's fastest clean lap with a trace
//   ledger.laps                                  // every lap ended, oldest first
//   ledger.changes                               // counts the laps' changes: ended, checked, traced
//
// A lap: { number, car, time (s, line to line), sectors [s1, s2, s3] (s or null), fuelUsed
// (litres, null when not known), simulatorTime (null until scoring gives it), checked, clean,
// marks, trace (null until attached) }. marks: { outLap, joinedMidLap, pit, stopped, refuel,
// yellow, timeMismatch, jumped, lost }, true for each reason it is not clean. A lap is checked
// once its measured time matched the simulator's within 0.1 s (or scoring has not given one
// within 3 s of the line: a mismatch). Laps only grow; entries change in place while checked.
//
// A stop: standing still for a second once the lap is under way. It is a pit stop (the next lap
// is an out lap) when the car was filled up, stood for more than half a minute or left the
// driver's seat (not in real time); a shorter stop on track, a spin, is only "stopped".
const matchWithin = 0.1;
const checkWindow = 3;
const stoppedSpeed = 0.5;      // m/s
const stoppedFor = 1;          // s
const pitStopFor = 30;         // s

export const markLabels = [
  ["outLap", "out-lap"], ["joinedMidLap", "joined"], ["pit", "pit"], ["stopped", "stopped"],
  ["refuel", "refuel"], ["yellow", "yellow"], ["timeMismatch", "time"], ["jumped", "jumped"],
  ["lost", "lost"],
];

export function noMarks() {
  return Object.fromEntries(markLabels.map(([key]) => [key, false]));
}

const isClean = (marks) => !Object.values(marks).some(Boolean);

export function createLedger(laps = []) {
  let open = null;
  let pending = [];
  let changes = 0;
  const best = new Map();  // car: its reference lap

  // The lap after one in the pits is an out lap, whether or not that one was ever finished (a
  // new car's lap 0 in the garage is not).
  function begin(number, start, fromStart, car) {
    const outLap = !!open && open.marks.pit && open.car === car && number === open.number + 1;
    open = { number, car, start, marks: noMarks(), joined: !fromStart, sector1: null, sector2: null,
             standingSince: null, pit: false };
    open.marks.joinedMidLap = !fromStart;
    open.marks.outLap = outLap;
  }

  function close(lineTime, fuelUsed) {
    const time = lineTime - open.start;
    const { sector1: s1, sector2: s2 } = open;
    const lap = { number: open.number, car: open.car, time,
                  sectors: [s1, s1 !== null && s2 !== null ? s2 - s1 : null, s2 !== null ? time - s2 : null],
                  fuelUsed: open.joined ? null : fuelUsed, simulatorTime: null, checked: false,
                  clean: false, marks: open.marks, trace: null };
    laps.push(lap);
    changes += 1;
    pending.push({ lap, after: lineTime, until: lineTime + checkWindow });
    return lap;
  }

  function consider(lap) {
    if (!lap.clean || !lap.trace) return;
    const current = best.get(lap.car);
    if (!current || lap.time < current.time) best.set(lap.car, lap);
  }

  function check(sessionTime, lastLapTime) {
    let changed = false;
    pending = pending.filter(({ lap, after, until }) => {
      if (sessionTime < after) return true;
      if (lastLapTime > 0 && Math.abs(lastLapTime - lap.time) <= matchWithin) lap.simulatorTime = lastLapTime;
      else if (sessionTime < until) return true;
      else lap.marks.timeMismatch = true;
      lap.checked = true;
      lap.clean = isClean(lap.marks);
      changes += 1;
      consider(lap);
      changed = true;
      return false;
    });
    return changed;
  }

  function attach(trace) {
    const lap = [...laps].reverse().find((l) => l.number === trace.lap && !l.trace);
    if (!lap) return;
    lap.trace = trace;
    changes += 1;
    if (trace.filled < trace.count || trace.holes > 0) {
      if (!lap.marks.joinedMidLap) lap.marks.lost = true;
      if (lap.checked) lap.clean = false;
    }
    consider(lap);
  }

  // Each record while racing: whether the car stands, and whether this stop is a pit stop.
  function stand(speed, now, { refuelled, inRealtime }) {
    if (!open || now === null) return false;
    if (speed !== null && speed >= stoppedSpeed && inRealtime) {
      open.standingSince = null;
      return open.marks.refuel;
    }
    if (open.standingSince === null) open.standingSince = now;
    const stood = now - open.standingSince;
    if (stood < stoppedFor && inRealtime) return open.marks.refuel;
    if (refuelled || stood >= pitStopFor || !inRealtime) {
      open.marks.pit = true;
      open.marks.stopped = false;
    } else if (!open.marks.pit) {
      open.marks.stopped = true;
    }
    return true;
  }

  function restore(kept) {
    changes += 1;
    laps.push(...kept);
    for (const lap of kept) consider(lap);
  }

  return { begin, close, check, attach, stand, restore, laps,
           get open() { return open; }, get changes() { return changes; },
           reference: (car) => best.get(car) || null };
}

// The names of a lap's marks, in a fixed order, as the lap history shows them.
export function markNames(lap) {
  return markLabels.filter(([key]) => lap.marks[key]).map(([, name]) => name);
}
