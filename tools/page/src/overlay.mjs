// Laps laid over each other by distance: for up to four chosen traces, one channel's values on
// the common grid, and the running time difference of each against the first chosen lap.
//
// Pure: traces in, uPlot's column arrays out ([distance, lap A, lap B, ...]).
import { gridDistance } from "./lap_traces.mjs";

export const mostLaps = 4;

// The laps an overlay opens with: the best and the last (the last alone when it is the best).
export function defaultChoice(laps, best) {
  const last = laps.length ? laps[laps.length - 1] : null;
  const chosen = [];
  if (best) chosen.push(best.number);
  if (last && !chosen.includes(last.number)) chosen.push(last.number);
  return chosen;
}

// The grid the traces share: the shortest one's (traces of one track share one grid).
function distances(traces) {
  const count = Math.min(...traces.map((t) => t.count));
  const d = new Array(count);
  for (let i = 0; i < count; ++i) d[i] = gridDistance(traces[0], i);
  return d;
}

// [distance, values of each trace] for `channel`, each value through `scale` (null where the
// trace has no value there, which uPlot leaves as a gap).
export function channelColumns(traces, channel, scale = (v) => v) {
  if (traces.length === 0) return [[]];
  const d = distances(traces);
  const columns = [d];
  for (const trace of traces) {
    const values = trace.values[channel];
    columns.push(d.map((_, i) => (Number.isFinite(values[i]) ? scale(values[i]) : null)));
  }
  return columns;
}

// [distance, each trace's time minus the first trace's at the same distance] in seconds:
// positive where the lap is behind the reference, growing as it loses time.
export function deltaColumns(traces) {
  if (traces.length === 0) return [[]];
  const d = distances(traces);
  const reference = traces[0].values.time;
  const columns = [d];
  for (const trace of traces) {
    const time = trace.values.time;
    columns.push(d.map((_, i) => {
      const delta = time[i] - reference[i];
      return Number.isFinite(delta) ? delta : null;
    }));
  }
  return columns;
}
