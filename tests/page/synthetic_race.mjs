// A small hand-made race for the race model's tests: one car round a circular track, written
// into datagrams through the record's field table exactly as the plug-in lays them out, with
// telemetry every 20 ms, scoring every 200 ms and a datagram every 25 ms. It knows its truth:
// every lap's start, time and fuel, and the true time into the lap at any distance.
import { readFileSync } from "node:fs";
import { join } from "node:path";

export function loadLayout() {
  const build = process.env.CORVANTIS_BUILD;
  if (!build) throw new Error("CORVANTIS_BUILD names the build folder (its generated/record_layout.json)");
  return JSON.parse(readFileSync(join(build, "generated", "record_layout.json"), "utf8"));
}

const setters = { float: "setFloat32", int32: "setInt32", int16: "setInt16", uint16: "setUint16",
                  int8: "setInt8", uint8: "setUint8" };

export function recordWriter(layout) {
  const fields = new Map(layout.fields.map((f) => [f.name, f]));
  return (values) => {
    const bytes = new ArrayBuffer(layout.recordSize);
    const view = new DataView(bytes);
    for (const [name, value] of Object.entries({ sourceTag: 306, ...values })) {
      const f = fields.get(name);
      const list = Array.isArray(value) ? value : [value];
      list.forEach((v, i) => view[setters[f.type]](f.offset + i * f.elementSize, v, true));
    }
    return bytes;
  };
}

// Options, all optional:
//   laps (run until this many laps are done), length (m), pace(lap) (share of the base speed),
//   joinAt (s: datagrams before it are not given), pitLap (stops 3/4 round that lap, refuels
//   `refuel` litres over 4 s), yellow [from, to] (s, at 60 % pace, yellowFlagState 4),
//   missingPlayer [from, to] (s: the player's entry has no place), drop(i) (datagram i lost),
//   lateReset (s the scoring's lap distance keeps the old lap's end after the line),
//   late(i) (ms datagram i comes late), wrongLapTime (the lap whose time the simulator gives
//   1 s off), sessionNumber, endTime, line(d) (the driven line's excess over the lap distance
//   at d: the telemetry's speed is that much higher), pause [at, s] (the simulator paused: the
//   last datagram again and again, its clock standing), spin [at, s] (stopped on track),
//   garage [at, s] (stopped in the garage: telemetry standing, not in real time), burst [at, s]
//   (datagrams held up on the way and arriving together at the end), newCarAt (s: from the next
//   line a new car, its laps from 0, another tank and burn), corrupt(i, t) (fields to overwrite
//   in datagram i), gapAhead (hundredths the player is behind the car ahead), wrongBy (s the
//   simulator's time of wrongLapTime is off, default 1), fuel (litres at the start), burn(lap)
//   (share of the usual burn on that lap), teleport [at, m] (the car moved along the track by
//   the simulator: a reset, a tow), places (of the three cars; the player is the second),
//   scoringEvery (ms between scoring updates, 200 unless given), stops [{ lap, litres, standing }]
//   (through a pit lane on the speed limiter, 20 m/s from 0.7 of the lap to the box at 0.75,
//   standing `standing` s while `litres` go in, out on the limiter to 0.1 of the next lap),
//   wear (share of the speed lost each lap of a stint: the tyres, new at each of those stops, put
//   on as the car stands at the box).
//
// Its truth besides the laps: stops [{ lap, cost (s lost between the lane's ends against the
// car's racing speed on those laps), lane (s from its entry to its exit), standing, added }] and
// tyres (lap: { start, end, cameIn }, the tyre fields of the first and last datagram sent in the
// lap, and of the last before the car stood in it).
export const pitLane = { entry: 0.7, box: 0.75, exit: 0.1, limiter: 20 };

// The tyres at a moment of a stint: warmer, softer and more worn with each metre.
function tyreFields(metres, t) {
  const wheels = (base) => [0, 1, 2, 3].map((w) => base + w);
  const heat = 70 + 20 * (1 - Math.exp(-metres / 3000)) + Math.sin(t);
  return { tyreTemperatureLeft: wheels(heat), tyreTemperatureCentre: wheels(heat + 4),
           tyreTemperatureRight: wheels(heat + 8), tyrePressure: wheels(160 + heat / 10),
           tyreWear: [0, 1, 2, 3].map((w) => metres * 1e-5 * (1 + w / 10)) };
}

// The tyres as a datagram carries them: single precision, as the page reads them.
const shownTyres = (t) => Object.fromEntries(
  [["left", t.tyreTemperatureLeft], ["centre", t.tyreTemperatureCentre], ["right", t.tyreTemperatureRight],
   ["pressure", t.tyrePressure], ["wear", t.tyreWear]].map(([name, values]) => [name, values.map(Math.fround)]));

export function syntheticRace(layout, options = {}) {
  const o = { laps: 4, length: 1200, pace: () => 1, joinAt: 0, pitLap: 0, refuel: 20, yellow: null,
              missingPlayer: null, drop: () => false, late: () => 0, wrongLapTime: 0, lateReset: 0, sessionNumber: 3, endTime: 3600,
              start: 10, line: () => 0, pause: null, spin: null, garage: null, burst: null,
              newCarAt: Infinity, corrupt: () => null, gapAhead: null, wrongBy: 1, fuel: 60,
              burn: () => 1, teleport: null, places: [1, 2, 3], scoringEvery: 200, stops: [], wear: 0,
              ...options };
  const within = (span, time) => !!span && time >= span[0] && time < span[0] + span[1];
  const write = recordWriter(layout);
  const L = o.length, radius = L / (2 * Math.PI);
  let burnPerMetre = 0.0006, car = 1, maxRpm = 8800, paused = 0, pauseDone = false;
  const dt = 0.001;
  let t = o.start, covered = 0, lap = 1, lapStart = o.start, fuel = o.fuel, stopLeft = 0, refuelled = false;
  let teleported = false;
  const laps = [];
  const stops = [], tyres = {};
  let stintLap = 1, stintMetres = 0, stop = null;  // stop: the one under way, with its truth
  const crossings = [];  // [lap, session time at each metre]
  let marks = new Float64Array(Math.ceil(L) + 1).fill(-1);
  let telemetry = null, scoring = null, last = { s1: -1, s2: -1, lap: -1 }, current = { s1: -1, s2: -1 };
  let lapFuelStart = fuel, lapAdded = 0;
  const datagrams = [];
  const speedAt = (d) => 45 + 15 * Math.sin(6 * Math.PI * d / L);
  let step = 0, sent = 0, held = 0, bestLap = -1;
  while (lap <= o.laps) {
    const yellow = o.yellow && t >= o.yellow[0] && t < o.yellow[1];
    const d = covered - (lap - 1) * L;
    const racingSpeed = (at, n) => speedAt(at) * o.pace(n) * (1 - o.wear * (n - stintLap));
    let v = racingSpeed(d, lap) * (yellow ? 0.6 : 1);
    if (within(o.spin, t) || within(o.garage, t)) v = 0;
    const planned = o.stops.find((s) => s.lap === lap);
    if (planned && !stop && d >= pitLane.entry * L) {
      stop = { lap, standing: planned.standing, litres: planned.litres, entry: t, left: planned.standing, ideal: 0 };
    }
    if (stop) {
      // What the car would have taken over the same metres at its racing speed.
      const inLap = lap === stop.lap;
      if (inLap && d >= pitLane.box * L && stop.left > 0) {
        if (stop.left === stop.standing) stintMetres = 0;
        v = 0;
        stop.left -= dt;
        fuel += stop.litres * dt / stop.standing;
        lapAdded += stop.litres * dt / stop.standing;
      } else if (inLap || d < pitLane.exit * L) {
        v = Math.min(v, pitLane.limiter);
        stop.ideal += v * dt / racingSpeed(d, lap);
      } else {
        stops.push({ lap: stop.lap, lane: t - stop.entry, standing: stop.standing, added: stop.litres,
                     cost: t - stop.entry - stop.ideal });
        stop = null;
      }
    }
    if (o.pitLap > 0 && lap === o.pitLap && d >= 0.75 * L && !refuelled) {
      if (stopLeft === 0) stopLeft = 4;
      v = 0;
      stopLeft -= dt;
      fuel += o.refuel * dt / 4;
      lapAdded += o.refuel * dt / 4;
      if (stopLeft <= 0) refuelled = true;
    }
    const before = covered;
    covered += v * dt;
    stintMetres += v * dt;
    fuel -= burnPerMetre * o.burn(lap) * v * dt;
    if (o.teleport && !teleported && t >= o.teleport[0]) {
      teleported = true;
      covered += o.teleport[1];
    }
    t += dt;
    for (let m = Math.floor(before - (lap - 1) * L) + 1; m <= covered - (lap - 1) * L && m <= L; ++m) {
      if (m >= 0 && marks[m] < 0) marks[m] = t - (covered - (lap - 1) * L - m) / Math.max(v, 1e-9) - lapStart;
    }
    if (covered >= lap * L) {
      const at = t - (covered - lap * L) / v;
      const time = at - lapStart;
      const during = (span) => !!span && span[0] < at && span[0] + span[1] > lapStart;
      laps.push({ number: lap, car, start: lapStart, time, fuelUsed: lapFuelStart + lapAdded - fuel, fuelStart: lapFuelStart,
                  pit: (o.pitLap > 0 && lap === o.pitLap) || during(o.garage) || o.stops.some((s) => s.lap === lap),
                  spin: during(o.spin),
                  yellow: !!(o.yellow && o.yellow[0] < at && o.yellow[1] > lapStart) });
      marks[0] = 0;
      marks[Math.ceil(L)] = time;
      crossings.push([lap, marks, car]);
      marks = new Float64Array(Math.ceil(L) + 1).fill(-1);
      last = { s1: current.s1, s2: current.s2, lap: time + (lap === o.wrongLapTime ? o.wrongBy : 0) };
      bestLap = bestLap > 0 ? Math.min(bestLap, last.lap) : last.lap;
      current = { s1: -1, s2: -1 };
      lap += 1;
      lapStart = at;
      if (o.stops.some((s) => s.lap === lap - 1)) stintLap = lap;
      if (at >= o.newCarAt && car === 1) {
        car = 2;
        covered -= lap * L;  // the lap count starts again; the car goes on where it is
        lap = 0;
        fuel = 40;
        burnPerMetre = 0.0009;
        maxRpm = 9000;
        last = { s1: -1, s2: -1, lap: -1 };
        bestLap = -1;
      }
      lapFuelStart = fuel;
      lapAdded = 0;
    }
    const inLap = covered - (lap - 1) * L;
    if (current.s1 < 0 && inLap >= L / 3) current.s1 = t - lapStart;
    if (current.s2 < 0 && inLap >= 2 * L / 3) current.s2 = t - lapStart;
    step += 1;
    const theta = 2 * Math.PI * covered / L;
    const standing = within(o.garage, t - 0.1);
    if (step % 20 === 0 && !standing) {
      telemetry = { lapNumber: lap, lapStartTime: lapStart, fuel, engineMaxRpm: maxRpm, ...tyreFields(stintMetres, t),
                    position: [radius * Math.cos(theta), 0, radius * Math.sin(theta)],
                    localVelocity: [0, 0, -v * (1 + o.line(d))] };
    }
    if (step % o.scoringEvery === 0) {
      const missing = o.missingPlayer && t >= o.missingPlayer[0] && t < o.missingPlayer[1];
      let reported = Math.floor(inLap);
      if (o.lateReset > 0 && t - lapStart < o.lateReset && lap > 1) reported = Math.floor(L) - 1;
      scoring = { sessionTime: t, sessionEndTime: o.endTime, sessionNumber: o.sessionNumber, lapLength: L,
                  inRealtime: within(o.garage, t) ? 0 : 1,
                  vehicleCount: 3, playerIndex: 1, gamePhase: 5, yellowFlagState: yellow ? 4 : 0,
                  place: missing ? [1, 0, 2] : o.places, lapDistance: [0, reported, 0],
                  timeBehindNext: [0, o.gapAhead ?? Math.round(100 * (1 + 0.1 * lap)), Math.round(100 * (2 - 0.2 * lap))],
                  playerLastLapTime: last.lap, playerLastSector1: last.s1, playerLastSector2: last.s2,
                  playerBestLapTime: bestLap,
                  playerCurrentSector1: current.s1, playerCurrentSector2: current.s2,
                  playerSector: inLap < L / 3 ? 0 : inLap < 2 * L / 3 ? 1 : 2 };
    }
    if (step % 25 === 0 && telemetry && scoring) {
      const index = sent++;
      const bytes = write({ ...scoring, ...telemetry, ...o.corrupt(index, t) });
      let arrived = (t + paused) * 1000 + 0.4 + (index % 7) * 0.3 + o.late(index);
      if (within(o.burst, t)) arrived = (o.burst[0] + o.burst[1] + paused) * 1000 + (held++) * 0.05;
      if (t >= o.joinAt && !o.drop(index)) {
        datagrams.push({ bytes, arrived });
        const seen = tyres[telemetry.lapNumber] ??= { start: shownTyres(telemetry), cameIn: null };
        const standing = Math.abs(telemetry.localVelocity[2]) < 0.5;
        if (standing && !seen.standing && seen.end) seen.cameIn = seen.end;
        seen.standing = standing;
        seen.end = shownTyres(telemetry);
      }
      if (o.pause && !pauseDone && t >= o.pause[0]) {
        // The simulator stops calling the plug-in, which sends its last record on and on.
        pauseDone = true;
        for (let k = 1; k * 0.025 <= o.pause[1]; ++k)
          datagrams.push({ bytes, arrived: arrived + k * 25 });
        paused = o.pause[1];
      }
    }
  }
  // The true time into lap `number` at `distance` metres.
  const timeAt = (number, distance, car) => {
    const found = crossings.findLast(([n, , c]) => n === number && (car === undefined || c === car));
    if (!found) return null;
    const m = found[1], i = Math.floor(distance);
    if (i === m.length - 1) return m[i];
    if (i < 0 || i + 1 >= m.length || m[i] < 0 || m[i + 1] < 0) return null;
    return m[i] + (distance - i) * (m[i + 1] - m[i]);
  };
  datagrams.sort((a, b) => a.arrived - b.arrived);
  return { datagrams, laps, timeAt, length: L, stops, tyres };
}
