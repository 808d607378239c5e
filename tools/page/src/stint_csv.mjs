// The session's stints as CSV: one row a stint, its laps and pace, the stop it ended in, then
// each corner's tyres at its start and end, every column's name carrying its unit. Pure.
//
//   import { stintCsv, stintCsvName } from "./stint_csv.mjs";
//   stintCsv(stints)                      // race/stints.mjs's stints: the file's text
//   stintCsvName(lapLength, sessionNumber)
export const wheels = ["fl", "fr", "rl", "rr"];
const ends = ["start", "end"];

const of = (key) => (stint) => stint[key];
const ofStop = (key) => (stint) => stint.stop?.[key];
const figures = [
  { header: "stint", value: of("number"), digits: 0 },
  { header: "car", value: of("car"), digits: 0 },
  { header: "first_lap", value: of("firstLap"), digits: 0 },
  { header: "last_lap", value: of("lastLap"), digits: 0 },
  { header: "laps", value: of("laps"), digits: 0 },
  { header: "clean_laps", value: of("cleanLaps"), digits: 0 },
  { header: "best_s", value: of("best"), digits: 3 },
  { header: "average_s", value: of("average"), digits: 3 },
  { header: "median_s", value: of("median"), digits: 3 },
  { header: "pace_loss_s_per_lap", value: of("paceLoss"), digits: 3 },
  { header: "fuel_per_lap_l", value: of("fuelPerLap"), digits: 3 },
  { header: "stop_s", value: ofStop("cost"), digits: 2 },
  { header: "stop_lane_s", value: ofStop("lane"), digits: 2 },
  { header: "stop_standing_s", value: ofStop("standing"), digits: 2 },
  { header: "stop_fuel_l", value: ofStop("added"), digits: 2 },
];

export const tyreFigures = [
  { header: "left_c", key: "left", scale: 1, digits: 1 },
  { header: "centre_c", key: "centre", scale: 1, digits: 1 },
  { header: "right_c", key: "right", scale: 1, digits: 1 },
  { header: "pressure_kpa", key: "pressure", scale: 1, digits: 1 },
  { header: "wear_pct", key: "wear", scale: 100, digits: 2 },
];

const number = (value, digits, scale = 1) => (Number.isFinite(value) ? (value * scale).toFixed(digits) : "");

function header() {
  const names = figures.map((f) => f.header);
  for (const end of ends)
    for (const wheel of wheels)
      for (const f of tyreFigures) names.push(wheel + "_" + end + "_" + f.header);
  return names.join(",");
}

function row(stint) {
  const cells = figures.map((f) => number(f.value(stint), f.digits));
  for (const end of ends)
    wheels.forEach((wheel, w) => {
      for (const f of tyreFigures) cells.push(number(stint[end]?.[f.key][w], f.digits, f.scale));
    });
  return cells.join(",");
}

// Lines end in CR LF, as spreadsheets expect; a figure not known is left empty.
export function stintCsv(stints) {
  return [header(), ...stints.map(row)].join("\r\n") + "\r\n";
}

export function stintCsvName(lapLength, sessionNumber) {
  return "corvantis-" + Math.round(lapLength) + "m-session" + sessionNumber + "-stints.csv";
}
