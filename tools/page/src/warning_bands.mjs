// Which tyre temperatures, tyre pressures and brake temperatures lie outside the bands the user
// set (°C and kPa). Pure: the record and the bands in, the warnings out.
//
//   import { bandsFrom, outOfBand } from "./warning_bands.mjs";
//   const bands = bandsFrom(saved);            // the user's bands over the defaults
//   outOfBand(record, bands, { temp: "C" })    // [[key, text], ...], wheel by wheel
//
// A tyre is too hot when its hottest zone (left, centre, right) is over the band, and too cold
// when the mean of its zones is under it: one hot shoulder is worth knowing, one cool one is not.
import * as F from "./format.mjs";

const wheelNames = ["FL", "FR", "RL", "RR"];
export const defaultBands = {
  tyreTemperature: { low: 50, high: 110 },
  tyrePressure: { low: 140, high: 200 },
  brakeTemperature: { low: 50, high: 800 },
};
const labels = { tyreTemperature: "tyre", tyrePressure: "pressure", brakeTemperature: "brake" };

export function bandsFrom(saved) {
  const bands = {};
  for (const [name, band] of Object.entries(defaultBands)) {
    const own = (saved && saved[name]) || {};
    bands[name] = { low: Number.isFinite(own.low) ? own.low : band.low,
                    high: Number.isFinite(own.high) ? own.high : band.high };
  }
  return bands;
}

export function outOfBand(r, bands, units) {
  const found = [];
  const check = (name, w, value, text) => {
    const band = bands[name];
    if (!Number.isFinite(value)) return;
    if (value > band.high) found.push([name + "." + w + ".high", wheelNames[w] + " " + labels[name] + " high " + text]);
    else if (value < band.low) found.push([name + "." + w + ".low", wheelNames[w] + " " + labels[name] + " low " + text]);
  };
  const temperature = (celsius) => F.temperature(celsius, units.temp) + F.temperatureUnits[units.temp].label;
  for (let w = 0; w < 4; ++w) {
    const zones = [r.tyreTemperatureLeft[w], r.tyreTemperatureCentre[w], r.tyreTemperatureRight[w]];
    const hottest = Math.max(...zones), mean = (zones[0] + zones[1] + zones[2]) / 3;
    const tyre = hottest > bands.tyreTemperature.high ? hottest : mean;
    check("tyreTemperature", w, tyre, temperature(tyre));
    check("tyrePressure", w, r.tyrePressure[w], F.fixed(r.tyrePressure[w], 0) + " kPa");
    check("brakeTemperature", w, r.brakeTemperature[w], temperature(r.brakeTemperature[w]));
  }
  return found;
}
