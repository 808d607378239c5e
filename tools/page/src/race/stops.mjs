// What a pit stop cost, measured from the session's own stops: the lap the car stopped in (the
// in-lap, marked pit) and the lap after (the out-lap) laid against the reference lap, point by
// point on their traces (lap_traces.mjs). Pure.
//
//   import { measureStop, stopsOf } from "./stops.mjs";
//   stopsOf(laps, referenceOf)           // [stop], oldest first; referenceOf(car): its reference lap
//   measureStop(inLap, outLap, reference) // one stop, or null
//
// A stop: { lap (the in-lap's number), car, cost (s the two laps lost to the stop), lane (s in
// the pit lane, standing included, or null where the page cannot tell the lane), standing (s the
// car stood, from the records), added (litres put in the tank) }.
//
// The cost is the time lost where the stop took the car off its racing speed: from the last
// point of the in-lap near the reference's speed before the car stood, to the first point of the
// out-lap back near it, against the reference's time over those metres at the pace each lap
// kept away from the stop. So tyres that wore through the stint (the reference is the fastest
// lap, on fresher ones) do not count as the stop's.
//
// The record has no flag for the pit lane; the page tells it by the speed limiter: around the
// standstill, the car holds one steady speed well below the reference's. The lane runs from the
// point where the car left its racing speed to the last point after the standstill at the
// limiter's speed. A stop without such a stretch (no limiter, a car taken to the garage) has no
// lane.
import { isWhole } from "../lap_traces.mjs";

const onPaceShare = 0.95;   // of the reference's speed at the same point
const onPaceRun = 3;        // grid points in a row at that speed: back on pace
const limiterBand = 0.5;    // m/s either side of the limiter's speed
const limiterShare = 0.8;   // of the reference's speed, at most
const limiterRun = 8;       // grid points (40 m) at the limiter's speed, at least
const movingSpeed = 2;      // m/s: a limiter is slower than a racing car and faster than this

// The grid step the car stood in: where the time into the lap jumps the most.
function haltIndex(times) {
  let at = 0, widest = -Infinity;
  for (let i = 0; i + 1 < times.length; ++i) {
    const step = times[i + 1] - times[i];
    if (step > widest) {
      widest = step;
      at = i;
    }
  }
  return at;
}

const onPace = (trace, reference, i) =>
  trace.values.speed[i] >= onPaceShare * reference.values.speed[i];

// The first point after the last run of points on pace before `from`, walking back; 0 if none.
// Never past `from` itself: a car that stops dead from its racing speed is on pace at every
// point up to the step it stood in.
function leftPace(trace, reference, from) {
  let run = 0;
  for (let i = from; i >= 0; --i) {
    run = onPace(trace, reference, i) ? run + 1 : 0;
    if (run === onPaceRun) return Math.min(i + onPaceRun, from);
  }
  return 0;
}

// The first point of the first run of points on pace; the last point if none.
function backOnPace(trace, reference) {
  let run = 0;
  for (let i = 0; i < trace.count; ++i) {
    run = onPace(trace, reference, i) ? run + 1 : 0;
    if (run === onPaceRun) return i - onPaceRun + 1;
  }
  return trace.count - 1;
}

// The limiter's speed: the steady speed the most points of the stretch share, or null.
function limiterSpeed(points) {
  let best = null, most = 0;
  for (const p of points) {
    if (!(p.speed > movingSpeed) || p.speed > limiterShare * p.reference) continue;
    const near = points.filter((q) => Math.abs(q.speed - p.speed) <= limiterBand).length;
    if (near > most) {
      most = near;
      best = p.speed;
    }
  }
  return most >= limiterRun ? best : null;
}

function stretch(trace, reference, from, to, lap) {
  const points = [];
  for (let i = from; i <= to; ++i)
    points.push({ lap, i, speed: trace.values.speed[i], reference: reference.values.speed[i] });
  return points;
}

export function measureStop(inLap, outLap, reference) {
  const [a, b, r] = [inLap.trace, outLap.trace, reference.trace];
  if (!a || !b || !r || !isWhole(a) || !isWhole(b) || !isWhole(r) || a.count !== r.count || b.count !== r.count)
    return null;
  const ta = a.values.time, tb = b.values.time, tr = r.values.time;
  const last = r.count - 1;
  const halt = haltIndex(ta);
  const left = leftPace(a, r, halt);
  const back = backOnPace(b, r);
  // Each lap is held to its own racing pace, the reference's times scaled by the lap's pace
  // away from the stop: the reference is the fastest lap, not the one the car could drive then.
  const inPace = left > 0 ? ta[left] / tr[left] : 1;
  const outPace = back < last ? (tb[last] - tb[back]) / (tr[last] - tr[back]) : 1;
  const cost = (ta[last] - ta[left]) - inPace * (tr[last] - tr[left]) + tb[back] - outPace * tr[back];
  const around = [...stretch(a, r, left, last, "in"), ...stretch(b, r, 0, back, "out")];
  const limiter = limiterSpeed(around);
  let lane = null;
  if (limiter !== null) {
    const after = around.filter((p) => (p.lap === "out" || p.i > halt) && Math.abs(p.speed - limiter) <= limiterBand);
    const exit = after.at(-1);
    // Each end lies between its grid point and the next one out: halfway, give or take 2.5 m.
    const entered = left > 0 ? (ta[left - 1] + ta[left]) / 2 : 0;
    const times = exit && exit.lap === "out" ? tb : ta;
    const leftLane = exit && (times[exit.i] + times[Math.min(exit.i + 1, last)]) / 2;
    if (exit) lane = exit.lap === "out" ? ta[last] - entered + leftLane : leftLane - entered;
  }
  return { lap: inLap.number, car: inLap.car, cost, lane, standing: (inLap.stood ?? 0) + (outLap.stood ?? 0),
           added: (inLap.added ?? 0) + (outLap.added ?? 0) };
}

export function stopsOf(laps, referenceOf) {
  const stops = [];
  laps.forEach((lap, i) => {
    const next = laps[i + 1];
    const reference = referenceOf(lap.car);
    if (!lap.marks.pit || !reference || !next || next.car !== lap.car || next.number !== lap.number + 1) return;
    const stop = measureStop(lap, next, reference);
    if (stop) stops.push(stop);
  });
  return stops;
}
