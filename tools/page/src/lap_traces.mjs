// Lap traces: for every lap, the player's inputs, engine, speed, position and the time into the
// lap at fixed steps of lap distance (every 5 m), so that laps compare point by point. Each
// grid point is interpolated between the two samples either side of it; the gear, a step and
// not a slope, is the one engaged on the way to the point.
//
// Pure: fed samples placed on the lap (by the race model), gives a finished trace at each new
// lap.

export const gridStep = 5;  // m

// Each channel with its unit, in the trace's own units (SI, shares 0 to 1).
export const channels = [
  { name: "time", unit: "s" },
  { name: "speed", unit: "m/s" },
  { name: "throttle", unit: "share" },
  { name: "brake", unit: "share" },
  { name: "clutch", unit: "share" },
  { name: "steering", unit: "share" },
  { name: "gear", unit: "", step: true },
  { name: "rpm", unit: "rpm" },
  { name: "x", unit: "m" },
  { name: "z", unit: "m" },
];

// A lap of more than this between two samples has a hole: records were lost.
const largestGap = 40;  // m

export function gridPoints(lapLength, step = gridStep) {
  return Math.ceil(lapLength / step) + 1;
}

export function gridDistance(trace, index) {
  return Math.min(index * trace.step, trace.lapLength);
}

function newTrace(lap, lapLength, step) {
  const count = gridPoints(lapLength, step);
  const values = {};
  for (const c of channels) values[c.name] = new Float32Array(count).fill(NaN);
  return { lap, lapLength, step, count, values, filled: 0, holes: 0, lapTime: NaN };
}

// Sets every grid point between two samples (`from` excluded, `to` included).
function fill(trace, from, to) {
  const first = Math.max(0, Math.floor(from.distance / trace.step) + 1);
  const last = Math.min(trace.count - 1, Math.floor(to.distance / trace.step));
  if (to.distance - from.distance > largestGap && first <= last) trace.holes += 1;
  for (let i = first; i <= last; ++i) {
    const d = gridDistance(trace, i);
    if (d <= from.distance || d > to.distance) continue;
    const f = (d - from.distance) / (to.distance - from.distance);
    for (const c of channels) {
      const a = from.values[c.name];
      const b = to.values[c.name];
      trace.values[c.name][i] = c.step ? (f < 1 ? a : b) : a + f * (b - a);
    }
    trace.filled += 1;
  }
}

// A sample as a point of a neighbouring lap: one of the next lap is a lap length on and that
// much later, one of the lap before as far back.
function shifted(sample, distance, time) {
  return { distance, values: Object.assign({}, sample.values, { time }) };
}

// Samples are { lap, distance, time, clock, values: { speed, throttle, ... every channel but
// time } }.
export function createTraceRecorder() {
  let trace = null;
  let last = null;  // the last sample taken, as { lap, distance, time, clock, values }

  // The finished trace when this sample begins a new lap, else null.
  function add(sample, lapLength) {
    const point = { lap: sample.lap, distance: sample.distance, time: sample.time, clock: sample.clock,
                    values: Object.assign({}, sample.values, { time: sample.time }) };
    if (!trace || trace.lapLength !== lapLength) {
      trace = newTrace(sample.lap, lapLength, gridStep);
      last = point;
      return null;
    }
    if (sample.lap === trace.lap) {
      // An estimate past the line within the lap is ahead of itself: the next scoring update
      // brings it back.
      if (point.distance > last.distance && point.distance < lapLength) {
        fill(trace, last, point);
        last = point;
      }
      return null;
    }
    let finished = null;
    if (sample.lap === trace.lap + 1) {
      // Both sides of the line: the old lap's end and the new lap's start from the same pair.
      const lapStart = point.clock - point.time;
      const oldStart = last.clock - last.time;
      fill(trace, last, shifted(point, point.distance + lapLength, point.clock - oldStart));
      trace.lapTime = lapStart - oldStart;
      finished = trace;
      trace = newTrace(sample.lap, lapLength, gridStep);
      fill(trace, shifted(last, last.distance - lapLength, last.clock - lapStart), point);
    } else {
      trace = newTrace(sample.lap, lapLength, gridStep);
    }
    last = point;
    return finished;
  }

  return { add, current: () => trace };
}

// A trace with every grid point set, no hole and a lap time: a lap driven whole and seen whole.
export function isWhole(trace) {
  return trace.filled === trace.count && trace.holes === 0 && trace.lapTime > 0;
}
