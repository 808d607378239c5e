// What a lap's records show beyond its time: the tyres as the first and the last record of the
// lap gave them, and as the car came in to a stop (new ones may go on while it stands), and the
// seconds the car stood in it. A stint's tyre story and a stop's time
// standing are read from these; nothing here is averaged or smoothed, so a figure is exactly
// what the plug-in sent.
//
//   import { createLapRecords } from "./lap_records.mjs";
//   const log = createLapRecords();
//   log.take(sample, now)   // each record while the clock runs, after the laps have moved on
//   log.closed()            // the lap under way until the last record: { tyres, stood, added }
//
// tyres: { start, end, cameIn }, each { left, centre, right, pressure, wear }: four numbers
// each, front left, front right, rear left, rear right, in the record's units (°C, kPa, share
// worn), or null when no record of the lap was seen; cameIn is the last record's before the
// lap's last standstill began (null if the car never stood in it). stood: s below standingSpeed in the lap's records,
// from one record to the next (the time between two records counts for the first). added:
// litres the tank rose by while the car stood (a refuel; it never rises on the move).
export const standingSpeed = 0.5;  // m/s, as the ledger's stop

export function tyresOf(record) {
  return { left: record.tyreTemperatureLeft, centre: record.tyreTemperatureCentre,
           right: record.tyreTemperatureRight, pressure: record.tyrePressure, wear: record.tyreWear };
}

export function createLapRecords() {
  let lap = null;     // the lap number the records are of
  let start = null, end = null, cameIn = null, stood = 0, added = 0;
  let standingAt = null;  // s: the record before stood, at this time
  let wasStanding = false;
  let litres = null;      // in the tank at the record before

  function take(sample, now) {
    if (sample.lap !== lap) {
      lap = sample.lap;
      start = end = tyresOf(sample.record);
      cameIn = null;
      stood = added = 0;
      standingAt = null;
      wasStanding = false;
    }
    if (standingAt !== null && now !== null && now > standingAt) stood += now - standingAt;
    const standing = sample.speed !== null && sample.speed < standingSpeed;
    if (standing && !wasStanding) cameIn = end;
    wasStanding = standing;
    end = tyresOf(sample.record);
    standingAt = standing && now !== null ? now : null;
    if (standing && litres !== null && sample.fuel !== null && sample.fuel > litres) added += sample.fuel - litres;
    if (sample.fuel !== null) litres = sample.fuel;
  }

  const closed = () => ({ tyres: { start, end, cameIn }, stood, added });

  return { take, closed };
}
