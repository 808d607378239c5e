// How far the car has gone, in the scoring's metres, between the scoring's lap distances.
//
//   import { createDistance } from "./distance.mjs";
//   const distance = createDistance();
//   distance.drive(speed, now, position)        // each record: true when the car was moved
//   distance.score(metres, lapLength, now, sentAt) // each scoring update of the player's row:
//                                               // "anchored", "moved", "taken" or "skipped"
//   distance.total()                            // m, or null until anchored
//
// Once "anchored" (the first update, or the first after a move), total() counts from the start
// of the lap the update was on: the scoring's lap distance plus whole laps since.
//
// An odometer of the telemetry's speed on the race's clock fills in between scoring updates.
// The car's line is never the track's measured line, so the two disagree by a few per cent,
// varying through the lap: the odometer is mapped onto the scoring's metres by a straight line
// fitted to the recent updates (up to 24, within the last 250 m), so the distance follows the
// scoring. The scoring's whole metres
// are truncated: half a metre is added back. A car moved by the simulator (to the pits, say)
// shows as a step of the position that no speed explains, or as scoring far off the fit on
// several updates in a row; then the fit starts again from the next update.
// The fit's window: long enough that the metres' truncation averages out, short enough to
// follow a line whose excess changes through the lap (at 1 Hz the span bounds it).
const fitUpdates = 24;
const fitSpan = 250;        // m of odometer
const knownAfter = 6;       // updates on the fit before a reading far off it is a move
const minScale = 0.8, maxScale = 1.25;
const offBy = 30;           // m off the fit that a reading must be to count as a move
const offReadings = 3;
const lineWindow = 100;     // m: an old lap's end shown just past the line is a late reset

function fit(points) {
  const n = points.length;
  const last = points[n - 1];
  if (n < 3) return { at: last.odometer, base: last.metres, scale: 1 };
  let so = 0, sm = 0;
  for (const p of points) { so += p.odometer; sm += p.metres; }
  const mo = so / n, mm = sm / n;
  let num = 0, den = 0;
  for (const p of points) { num += (p.odometer - mo) * (p.metres - mm); den += (p.odometer - mo) ** 2; }
  const scale = den > 1 ? Math.min(maxScale, Math.max(minScale, num / den)) : 1;
  return { at: mo, base: mm, scale };
}

export function createDistance() {
  let odometer = 0, speedBefore = null, clockBefore = null;
  let position = null, positionAt = null;
  let points = [], line = null, off = 0;

  const along = (odo) => (line ? line.base + (odo - line.at) * line.scale : null);

  function drive(speed, now, where) {
    if (now === null) return false;
    const v = speed ?? speedBefore ?? 0;
    if (clockBefore !== null) odometer += Math.max(0, now - clockBefore) * (v + (speedBefore ?? v)) / 2;
    clockBefore = now;
    speedBefore = v;
    if (!where) return false;
    let moved = false;
    if (position) {
      const step = Math.hypot(where[0] - position[0], where[1] - position[1], where[2] - position[2]);
      const since = Math.max(0.001, now - positionAt);
      moved = step > 10 + 3 * Math.max(v, 1) * since;
      if (step === 0) return false;
    }
    position = where;
    positionAt = now;
    if (moved) forget();
    return moved;
  }

  function forget() {
    points = [];
    line = null;
    off = 0;
  }

  function anchor(odo, metres) {
    points = [{ odometer: odo, metres: metres + 0.5 }];
    line = fit(points);
  }

  // `sentAt`: the update's own session time; the odometer then was behind by the time since.
  function score(metres, lapLength, now, sentAt) {
    const odo = odometer - Math.max(0, now - sentAt) * (speedBefore ?? 0);
    const expected = along(odo);
    if (expected === null) {
      anchor(odo, metres);
      return "anchored";
    }
    const laps = Math.round((expected - metres) / lapLength);
    const unwrapped = laps * lapLength + metres + 0.5;
    const intoLap = expected - Math.floor(expected / lapLength) * lapLength;
    if (metres > lapLength - lineWindow && intoLap < lineWindow && unwrapped < expected) return "skipped";
    if (Math.abs(unwrapped - expected) > offBy) {
      if (++off < offReadings) return "skipped";
      const wasKnown = points.length >= knownAfter;
      forget();
      anchor(odo, metres);
      return wasKnown ? "moved" : "anchored";
    }
    off = 0;
    points.push({ odometer: odo, metres: unwrapped });
    while (points.length > fitUpdates || (points.length > 3 && odo - points[0].odometer > fitSpan)) points.shift();
    line = fit(points);
    return "taken";
  }

  return { drive, score, total: () => along(odometer), forget };
}
