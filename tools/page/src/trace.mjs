// The trace of speed, throttle and brake over the last 30 seconds (uPlot), drawn at most once
// a frame.
import { $, setAttr } from "./dom.mjs";
import * as F from "./format.mjs";

const traceSeconds = 30;
const traceHeight = 170;  // px of plot; the legend goes below it
const trace = { time: [], speed: [], throttle: [], brake: [], chart: null, drawPending: false };

function latestTime() {
  return trace.time.length ? trace.time[trace.time.length - 1] : 0;
}

export function startTrace() {
  const box = $("trace-chart");
  const opts = {
    width: Math.max(200, box.clientWidth),
    height: traceHeight,
    legend: { show: true, live: false },
    cursor: { show: false },
    scales: { x: { time: false }, pct: { range: [0, 100] } },
    axes: [
      { stroke: "#9aa4ad", grid: { stroke: "#263038" },
        values: (u, ticks) => ticks.map((v) => F.fixed(v - latestTime(), 0) + " s") },
      { scale: "speed", stroke: "#9aa4ad", grid: { stroke: "#263038" } },
      { scale: "pct", side: 1, stroke: "#9aa4ad", grid: { show: false } },
    ],
    series: [
      {},
      { label: "Speed", scale: "speed", stroke: "#f5f7fa", width: 2 },
      { label: "Throttle %", scale: "pct", stroke: "#33c26b", width: 1.5 },
      { label: "Brake %", scale: "pct", stroke: "#e5484d", width: 1.5 },
    ],
  };
  trace.chart = new uPlot(opts, [[], [], [], []], box);
  new ResizeObserver(() => {
    trace.chart.setSize({ width: Math.max(200, box.clientWidth), height: traceHeight });
  }).observe(box);
}

export function addToTrace(r, seconds, speedUnit) {
  trace.time.push(seconds);
  trace.speed.push(F.speed(r.localVelocity, speedUnit));
  trace.throttle.push(r.unfilteredThrottle * 100);
  trace.brake.push(r.unfilteredBrake * 100);
  let old = 0;
  while (old < trace.time.length && trace.time[old] < seconds - traceSeconds) ++old;
  if (old > 0) for (const series of [trace.time, trace.speed, trace.throttle, trace.brake]) series.splice(0, old);
  setAttr($("trace"), "data-points", String(trace.time.length));
  if (!trace.drawPending) {
    trace.drawPending = true;
    requestAnimationFrame(drawTrace);
  }
}

// The speeds already drawn, in another unit.
export function rescaleTraceSpeed(factor) {
  for (let i = 0; i < trace.speed.length; ++i) trace.speed[i] *= factor;
}

function drawTrace() {
  trace.drawPending = false;
  const now = latestTime();
  trace.chart.batch(() => {
    trace.chart.setData([trace.time, trace.speed, trace.throttle, trace.brake], false);
    trace.chart.setScale("x", { min: now - traceSeconds, max: now });
  });
}
