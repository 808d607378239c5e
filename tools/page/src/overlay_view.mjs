// Laps laid over each other: one uPlot chart per channel (speed, throttle, brake, steering,
// gear, and the running time difference to the first chosen lap), by distance, their cursors
// moving together; the cursor's point goes to the map through `onCursor([x, z])`.
import { channelColumns, deltaColumns } from "./overlay.mjs";

const uPlot = globalThis.uPlot;
const lapColours = ["#f5f7fa", "#4cc3ff", "#f2994a", "#bb6bd9"];
const height = 100;

const charts = [
  { title: "Speed", unit: "km/h", columns: (t) => channelColumns(t, "speed", (v) => v * 3.6) },
  { title: "Throttle", unit: "%", columns: (t) => channelColumns(t, "throttle", (v) => v * 100), range: [0, 100] },
  { title: "Brake", unit: "%", columns: (t) => channelColumns(t, "brake", (v) => v * 100), range: [0, 100] },
  { title: "Steering", unit: "%", columns: (t) => channelColumns(t, "steering", (v) => v * 100), range: [-100, 100] },
  { title: "Gear", unit: "", columns: (t) => channelColumns(t, "gear"), stepped: true },
  { title: "Delta", unit: "s", columns: deltaColumns },
];

// Draws the overlay of `chosen` ([{ label, trace }]) into `box`, replacing what was there.
// Resolves when every chart has drawn.
export function drawOverlay(box, chosen, onCursor) {
  box.replaceChildren();
  const traces = chosen.map((c) => c.trace);
  const width = Math.max(300, box.clientWidth);
  const drawn = [];
  const sync = uPlot.sync("corvantis-overlay");
  const reference = traces[0];
  for (const chart of charts) {
    const holder = document.createElement("div");
    holder.className = "overlay-chart";
    holder.dataset.chart = chart.title.toLowerCase();
    box.appendChild(holder);
    let ready;
    drawn.push(new Promise((resolve) => { ready = resolve; }));
    const series = [{ label: "m" }].concat(chosen.map((c, i) => ({
      label: c.label, stroke: lapColours[i], width: i === 0 ? 2 : 1.5,
      paths: chart.stepped ? uPlot.paths.stepped({ align: 1 }) : undefined,
      value: (u, v) => (v == null ? "–" : v.toFixed(chart.title === "Delta" ? 3 : 0)),
    })));
    const opts = {
      title: chart.title + (chart.unit ? " (" + chart.unit + ")" : ""),
      width, height,
      legend: { show: true, live: true },
      cursor: { sync: { key: sync.key }, drag: { x: false, y: false } },
      scales: { x: { time: false }, y: chart.range ? { range: chart.range } : { auto: true } },
      axes: [
        { stroke: "#9aa4ad", grid: { stroke: "#263038" }, values: (u, ticks) => ticks.map((v) => v + " m") },
        // Ticks closer than uPlot's default, for charts this short; whole gears only.
        { stroke: "#9aa4ad", grid: { stroke: "#263038" }, space: 16, incrs: chart.stepped ? [1, 2] : undefined },
      ],
      series,
      hooks: {
        draw: [() => { holder.dataset.drawn = "1"; ready(); }],
        setCursor: [(u) => {
          const i = u.cursor.idx;
          if (i == null || !reference) return;
          onCursor([reference.values.x[i], reference.values.z[i]]);
        }],
      },
    };
    const columns = chart.columns(traces);
    // Each lap's value at the end of the lap, for a script to read what the chart shows.
    holder.dataset.end = columns.slice(1).map((values) => {
      const last = values.findLast((v) => v != null);
      return last == null ? "" : String(last);
    }).join(",");
    new uPlot(opts, columns, holder);
  }
  box.dataset.laps = chosen.map((c) => c.label).join(",");
  return Promise.all(drawn);
}
