// A lap as CSV, and such a file read back as a lap (a team mate's lap to race against): one row
// per grid point of the lap's trace (lap_traces.mjs), every channel in a column whose name
// carries its unit, and the track's lap length in every row, which names the track, with the
// lap's own time as the simulator timed it (the last grid point's time is only where the car
// was when the record nearest the line came).
//
//   import { lapCsv, readLapCsv } from "./lap_csv.mjs";
//   lapCsv(trace, lapTime)      // the file's text (lapTime: s, the simulator's, else the trace's)
//   readLapCsv(text, name)      // { trace, time } (time: s, the lap's) or { refused: words }
//
// A file written before the lap length had its column is read too: its last row lies at the
// lap length, as every trace's last grid point does; without the lap's time, that row's time
// stands for it.
import { channels, gridDistance, gridPoints, gridStep } from "./lap_traces.mjs";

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
const lapLengthHeader = "lap_length_m";
const lapTimeHeader = "lap_time_s";

// Lines end in CR LF, as spreadsheets expect; a point the lap has no value for is left empty.
export function lapCsv(trace, lapTime = trace.lapTime) {
  const lines = [["distance_m", ...columns.map((c) => c.header), lapLengthHeader, lapTimeHeader].join(",")];
  const lapLength = trace.lapLength.toFixed(2);
  const timed = lapTime > 0 ? lapTime.toFixed(3) : "";
  for (let i = 0; i < trace.count; ++i) {
    const cells = [String(gridDistance(trace, i))];
    for (const c of columns) {
      const v = trace.values[c.channel][i];
      cells.push(Number.isFinite(v) ? (v * c.scale).toFixed(c.digits) : "");
    }
    cells.push(lapLength, timed);
    lines.push(cells.join(","));
  }
  return lines.join("\r\n") + "\r\n";
}

export function csvFileName(lapLength, sessionNumber, lap) {
  return "corvantis-" + Math.round(lapLength) + "m-session" + sessionNumber + "-lap" + lap + ".csv";
}

const number = (cell) => (cell === undefined || cell.trim() === "" ? NaN : Number(cell));

// Every refusal names the file and what it lacks, for the driver to read.
export function readLapCsv(text, name) {
  const lines = text.replace(/^\uFEFF/, "").split(/\r?\n/).filter((line) => line.trim() !== "");
  const header = (lines[0] || "").split(",").map((cell) => cell.trim());
  const at = (heading) => header.indexOf(heading);
  if (at("distance_m") < 0 || at("time_s") < 0)
    return { refused: name + " is not a lap saved by this page: it has no distance_m and time_s columns" };
  const rows = lines.slice(1).map((line) => line.split(","));
  if (rows.length < 2) return { refused: name + " holds no lap: it has fewer than two rows" };
  const distances = rows.map((row) => number(row[at("distance_m")]));
  const lapLength = at(lapLengthHeader) >= 0 ? number(rows[0][at(lapLengthHeader)]) : distances.at(-1);
  if (!(lapLength > 0)) return { refused: name + " does not say the length of its lap" };
  const count = gridPoints(lapLength);
  const trace = { lap: null, lapLength, step: gridStep, count, values: {}, filled: count, holes: 0, lapTime: NaN };
  const onGrid = rows.length === count &&
    distances.every((d, i) => Math.abs(d - gridDistance(trace, i)) < 0.01);
  if (!onGrid)
    return { refused: name + " does not hold a whole lap of " + lapLength.toFixed(0) + " m every " +
                      gridStep + " m: it has " + rows.length + " of its " + count + " rows" };
  for (const c of channels) trace.values[c.name] = new Float32Array(count).fill(NaN);
  for (const c of columns) {
    const column = at(c.header);
    if (column < 0) continue;
    rows.forEach((row, i) => { trace.values[c.channel][i] = number(row[column]) / c.scale; });
  }
  const times = trace.values.time;
  const missing = times.filter((t) => !Number.isFinite(t)).length;
  if (missing > 0)
    return { refused: name + " has no time at " + missing + " of its " + count + " points: its lap was not recorded whole" };
  if (times.some((t, i) => i > 0 && t < times[i - 1]))
    return { refused: name + " has times that go back within the lap" };
  const timed = at(lapTimeHeader) >= 0 ? number(rows[0][at(lapTimeHeader)]) : NaN;
  trace.lapTime = timed > 0 ? timed : times[count - 1];
  return { trace, time: trace.lapTime };
}
