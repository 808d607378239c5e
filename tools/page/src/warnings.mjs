// Warnings for tyre temperatures, tyre pressures and brake temperatures outside the bands the
// user sets (°C and kPa, remembered by the browser).
import { $, setAttr } from "./dom.mjs";
import { remember, storedJson } from "./settings.mjs";
import * as F from "./format.mjs";

const wheelNames = ["FL", "FR", "RL", "RR"];
const defaultBands = {
  tyreTemperature: { low: 50, high: 110 },
  tyrePressure: { low: 140, high: 200 },
  brakeTemperature: { low: 50, high: 800 },
};
const labels = { tyreTemperature: "tyre", tyrePressure: "pressure", brakeTemperature: "brake" };

let bands = null;
let shownKey = "";

function loadBands() {
  const saved = storedJson("corvantis.bands", {});
  bands = {};
  for (const [name, band] of Object.entries(defaultBands)) {
    const own = saved[name] || {};
    bands[name] = { low: Number.isFinite(own.low) ? own.low : band.low,
                    high: Number.isFinite(own.high) ? own.high : band.high };
  }
}

// What is outside its band, wheel by wheel: [key, text].
function outOfBand(r, units) {
  const found = [];
  const check = (name, w, value, text) => {
    const band = bands[name];
    if (!Number.isFinite(value)) return;
    if (value > band.high) found.push([name + "." + w + ".high", wheelNames[w] + " " + labels[name] + " high " + text]);
    else if (value < band.low) found.push([name + "." + w + ".low", wheelNames[w] + " " + labels[name] + " low " + text]);
  };
  for (let w = 0; w < 4; ++w) {
    const zones = [r.tyreTemperatureLeft[w], r.tyreTemperatureCentre[w], r.tyreTemperatureRight[w]];
    const hottest = Math.max(...zones), mean = (zones[0] + zones[1] + zones[2]) / 3;
    const tyre = hottest > bands.tyreTemperature.high ? hottest : mean;
    check("tyreTemperature", w, tyre, F.temperature(tyre, units.temp) + F.temperatureUnits[units.temp].label);
    check("tyrePressure", w, r.tyrePressure[w], F.fixed(r.tyrePressure[w], 0) + " kPa");
    check("brakeTemperature", w, r.brakeTemperature[w],
          F.temperature(r.brakeTemperature[w], units.temp) + F.temperatureUnits[units.temp].label);
  }
  return found;
}

export function renderWarnings(r, units) {
  const found = outOfBand(r, units);
  const key = found.map((f) => f[1]).join("|");
  if (key === shownKey) return;
  shownKey = key;
  const list = $("alerts");
  list.replaceChildren(...found.map(([name, text]) => {
    const item = document.createElement("li");
    item.dataset.warning = name;
    item.textContent = text;
    return item;
  }));
  setAttr(list, "data-value", String(found.length));
}

export function startWarnings(onChange) {
  loadBands();
  for (const input of document.querySelectorAll("[data-band]")) {
    const [name, end] = input.dataset.band.split(".");
    input.value = String(bands[name][end]);
    input.addEventListener("change", () => {
      const value = Number(input.value);
      if (input.value === "" || !Number.isFinite(value)) {
        input.value = String(bands[name][end]);
        return;
      }
      bands[name][end] = value;
      remember("corvantis.bands", JSON.stringify(bands));
      shownKey = null;
      onChange();
    });
  }
}
