// The time difference to a reference lap at a point of the lap, from the reference's trace: the
// time into the lap on the 5 m grid of lap_traces.mjs, linearly between grid points.
//
//   import { timeAtDistance } from "./delta.mjs";
//   timeAtDistance(trace, metres)   // s into the reference lap at `metres`, or null

export function timeAtDistance(trace, metres) {
  if (!trace || !(metres >= 0)) return null;
  const times = trace.values.time;
  const last = trace.count - 1;
  const index = metres / trace.step;
  if (index >= last) {
    // Just past the reference's end (the lap under way runs a little long): its last pace.
    const end = times[last], before = times[last - 1];
    const stepLength = trace.lapLength - (last - 1) * trace.step;
    return end + (metres - trace.lapLength) * (end - before) / stepLength;
  }
  const i = Math.floor(index);
  const f = index - i;
  const value = times[i] + f * (times[i + 1] - times[i]);
  return Number.isFinite(value) ? value : null;
}
