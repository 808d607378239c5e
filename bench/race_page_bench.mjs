// Loaded into the dashboard page by bench/race_model.py (import() from the page's own origin,
// cross-origin isolated so that performance.now() is exact to microseconds). Reads race.rec,
// the recording of the simulated race, served beside the page.
import { createRaceModel } from "./race_model.mjs";
import * as R from "./record.mjs";

const layout = R.RECORD_LAYOUT;
const offset = (name) => layout.fields.find((f) => f.name === name).offset;

async function recording() {
  const bytes = new Uint8Array(await (await fetch("race.rec")).arrayBuffer());
  const view = new DataView(bytes.buffer);
  const out = [];
  for (let at = 8; at + 20 <= bytes.length;) {
    const micros = Number(view.getBigUint64(at, true));
    const length = view.getUint32(at + 16, true);
    const data = bytes.slice(at + 20, at + 20 + length).buffer;
    at += 20 + length;
    if (R.kind(data) === "record") out.push({ arrived: micros / 1000, data });
  }
  return out;
}

function summary(values) {
  const v = [...values].sort((a, b) => a - b);
  const at = (q) => v[Math.min(v.length - 1, Math.floor(q * v.length))];
  return { n: v.length, median: at(0.5), p99: at(0.99), max: v[v.length - 1] };
}

// The race model alone, each datagram of the race timed.
export async function modelCost() {
  const race = await recording();
  const model = createRaceModel();
  const times = [];
  for (const { data, arrived } of race) {
    const record = R.decode(data);  // the page decodes once, before the model takes the record
    const start = performance.now();
    model.feed(record, arrived);
    times.push(performance.now() - start);
  }
  const total = times.reduce((a, b) => a + b, 0);
  return { ...summary(times), mean: total / times.length };
}

// The green part of the race, from the start of lap 2 to the start of the last lap but one:
// repeated end to end, it makes a longer race with the laps and clocks running on.
async function greenLaps() {
  const race = await recording();
  const lapAt = offset("lapNumber");
  const lap = (d) => new DataView(d.data).getInt32(lapAt, true);
  const last = Math.max(...race.map(lap));
  const from = race.findIndex((d) => lap(d) === 2);
  const to = race.findIndex((d) => lap(d) === last - 1);
  const time = (d) => new DataView(d.data).getFloat32(offset("sessionTime"), true);
  return { part: race.slice(from, to), laps: last - 3, span: time(race[to]) - time(race[from]) };
}

function shifted(d, k, green, endTime) {
  const data = d.data.slice(0);
  const v = new DataView(data);
  const add = (name, type, by) => {
    const at = offset(name);
    if (type === "f") v.setFloat32(at, v.getFloat32(at, true) + by, true);
    else v.setInt32(at, v.getInt32(at, true) + by, true);
  };
  add("sessionTime", "f", k * green.span);
  add("lapStartTime", "f", k * green.span);
  add("lapNumber", "i", k * green.laps);
  v.setFloat32(offset("sessionEndTime"), endTime, true);
  return { data, arrived: d.arrived + k * green.span * 1000 };
}

const hours = (green) => Math.ceil(7200 / green.span);

export async function warmUp() {
  const green = await greenLaps();
  for (const d of green.part.slice(0, 2000)) {
    const s = shifted(d, 0, green, 7300);
    window.corvantis.feed(s.data, s.arrived);
  }
}

// Two hours of racing through the page's own path (decode, model, every view), as fast as the
// page takes them; a pause now and then lets the page draw.
export async function twoHours() {
  const green = await greenLaps();
  let fed = 0;
  for (let k = 0; k < hours(green); ++k) {
    for (const d of green.part) {
      const s = shifted(d, k, green, 7300);
      window.corvantis.feed(s.data, s.arrived);
      if (++fed % 4000 === 0) await new Promise((resolve) => setTimeout(resolve, 0));
    }
  }
  return { datagrams: fed, laps: window.corvantis.race.laps.length, span: green.span * hours(green) };
}
