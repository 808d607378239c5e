// A lap as CSV: one row per grid point, every channel in a column whose name carries its unit.
import { gridDistance } from "./lap_traces.mjs";

const columns = [
  { header: "time_s", channel: "time", scale: 1, digits: 3 },
  { header: "speed_kmh", channel: "speed", scale: 3.6, digits: 2 },
  { header: "throttle_pct", channel: "throttle", scale: 100, digits: 1 },
  { header: "brake_pct", channel: "brake", scale: 100, digits: 1 },
  { header: "clutch_pct", channel: "clutch", scale: 100, digits: 1 },
  { header: "steering_pct", channel: "steering", scale: 100, digits: 1 },
  { header: "gear", channel: "gear", scale: 1, digits: 0 },
  { header: "rpm", channel: "rpm", scale: 1, digits: 0 },
  { header: "x_m", channel: "x", scale: 1, digits: 2 },
  { header: "z_m", channel: "z", scale: 1, digits: 2 },
];

// Lines end in CR LF, as spreadsheets expect; a point the lap has no value for is left empty.
export function lapCsv(trace) {
  const lines = [["distance_m", ...columns.map((c) => c.header)].join(",")];
  for (let i = 0; i < trace.count; ++i) {
    const cells = [String(gridDistance(trace, i))];
    for (const c of columns) {
      const v = trace.values[c.channel][i];
      cells.push(Number.isFinite(v) ? (v * c.scale).toFixed(c.digits) : "");
    }
    lines.push(cells.join(","));
  }
  return lines.join("\r\n") + "\r\n";
}

export function csvFileName(lapLength, sessionNumber, lap) {
  return "corvantis-" + Math.round(lapLength) + "m-session" + sessionNumber + "-lap" + lap + ".csv";
}
