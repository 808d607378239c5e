// Turning the record's values into what the dashboard shows: units, times, gaps, colours. Pure.
//
//   import * as F from "./format.mjs";
//   F.laptime(83.456)  // "1:23.456"; F.gap(r.timeBehindNext[i])  // "+1.23", or F.dash unset
//   F.fitted(120.43, 2, 6, true)  // "+120.4": a number kept to its cell's width
import { gapSeconds } from "./record_codec.mjs";

export const dash = "–";

export const speedUnits = {
  kmh: { label: "km/h", perMetrePerSecond: 3.6 },
  mph: { label: "mph", perMetrePerSecond: 3600 / 1609.344 },
};
export const temperatureUnits = {
  C: { label: "°C", fromCelsius: (c) => c },
  F: { label: "°F", fromCelsius: (c) => c * 9 / 5 + 32 },
};

export function speed(velocity, unit) {
  const [x, y, z] = velocity;
  return Math.hypot(x, y, z) * speedUnits[unit].perMetrePerSecond;
}

// Rounded to `digits`; a value that rounds to zero shows no minus sign.
export function fixed(value, digits) {
  if (!Number.isFinite(value)) return dash;
  const text = value.toFixed(digits);
  return /^-0(\.0+)?$/.test(text) ? text.slice(1) : text;
}

// Rounded to `digits`, or to fewer as the value grows, so that it never takes more room than
// the widest value its cell was sized for: `width` characters, its sign and point counted. A
// delta of two minutes after a stop shows "+120.4" in the place of "+99.99"; whole, without its
// point, it has one character less ("+1235"), and one too large even then shows as the largest
// that fits ("+9999"). `signed`: a plus before a positive value.
export function fitted(value, digits, width, signed = false) {
  if (!Number.isFinite(value)) return dash;
  const plus = (text) => (signed && value > 0 && !/^0(\.0+)?$/.test(text) ? "+" + text : text);
  for (let d = digits; d >= 1; d -= 1) {
    const text = plus(fixed(value, d));
    if (text.length <= width) return text;
  }
  const room = digits > 0 ? width - 1 : width;
  const whole = plus(fixed(value, 0));
  if (whole.length <= room) return whole;
  const sign = value < 0 ? "-" : signed ? "+" : "";
  return sign + "9".repeat(room - sign.length);
}

export function temperature(celsius, unit, digits = 0) {
  return fixed(temperatureUnits[unit].fromCelsius(celsius), digits);
}

export function percent(share, digits = 0) {
  return fixed(share * 100, digits);
}

export function gear(value) {
  if (value < 0) return "R";
  if (value === 0) return "N";
  return String(value);
}

// A time in seconds as m:ss.sss (or s.sss under a minute); the simulator gives times it has
// not set yet as negative values, shown as a dash.
export function laptime(seconds) {
  if (!(seconds > 0) || !Number.isFinite(seconds)) return dash;
  const minutes = Math.floor(seconds / 60);
  const rest = seconds - minutes * 60;
  return minutes > 0 ? minutes + ":" + rest.toFixed(3).padStart(6, "0") : rest.toFixed(3);
}

// Sector 2 and the lap are times from the start of the lap: a sector's own time is the
// difference to the one before, shown only when both are set.
function split(to, from) {
  return to > 0 && from > 0 ? laptime(to - from) : dash;
}

export function sectorTimes(sector1, sector2, lap) {
  return { s1: laptime(sector1), s2: split(sector2, sector1), s3: split(lap, sector2), lap: laptime(lap) };
}

// A session clock as h:mm:ss or m:ss.
export function clock(seconds) {
  if (!Number.isFinite(seconds) || seconds < 0) return dash;
  const whole = Math.floor(seconds);
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const s = String(whole % 60).padStart(2, "0");
  return h > 0 ? h + ":" + String(m).padStart(2, "0") + ":" + s : m + ":" + s;
}

// The running order's gap to the car ahead, which the record holds in hundredths (read as
// record_codec.mjs's gapSeconds says).
export function gap(hundredths) {
  const seconds = gapSeconds(hundredths);
  return seconds === null ? dash : "+" + seconds.toFixed(2);
}

// Tyre and brake colours by heat: blue when cold, green in the window, red when hot.
export function heatColour(celsius, cold, hot) {
  if (!Number.isFinite(celsius)) return "transparent";
  const share = Math.min(1, Math.max(0, (celsius - cold) / (hot - cold)));
  const hue = 240 - 240 * share;
  return "hsl(" + hue.toFixed(0) + ", 75%, 42%)";
}
