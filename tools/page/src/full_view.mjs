// The record's own values as the full view shows them: the car, the times, the tyres, the
// flags and the weather. Renders from the decoded record alone.
import { $, setAttr, setStyle, setText, setWidth, show } from "./dom.mjs";
import * as F from "./format.mjs";

// The shift light comes on this close to the engine's limit.
const shiftShare = 0.96;
const wheelNames = ["fl", "fr", "rl", "rr"];

export const fieldsUsed = ["localVelocity", "gear", "engineRpm", "engineMaxRpm", "unfilteredThrottle",
  "unfilteredBrake", "unfilteredClutch", "unfilteredSteering", "fuel", "engineWaterTemperature",
  "engineOilTemperature", "overheating", "detached", "tyreTemperatureLeft",
  "tyreTemperatureCentre", "tyreTemperatureRight", "tyrePressure", "tyreWear",
  "brakeTemperature", "lapNumber", "lapStartTime", "sessionTime", "sessionEndTime",
  "playerSector", "playerBestSector1", "playerBestSector2", "playerBestLapTime",
  "playerLastSector1", "playerLastSector2", "playerLastLapTime", "playerCurrentSector1",
  "playerCurrentSector2", "place", "vehicleCount", "playerIndex", "timeBehindNext",
  "bestLapTime", "yellowFlagState", "sectorFlag", "ambientTemperature", "trackTemperature",
  "rainSeverity", "cloudDarkness", "onPathWetness"];

let wheels = null;

function makeWheels() {
  wheels = wheelNames.map((name) => {
    const element = document.querySelector('[data-wheel="' + name + '"]');
    element.appendChild($("wheel-template").content.cloneNode(true));
    const part = (key) => element.querySelector('[data-part="' + key + '"]');
    return { left: part("left"), centre: part("centre"), right: part("right"),
             pressure: part("pressure"), wear: part("wear"), brake: part("brake") };
  });
}

export function playerEntry(r) {
  return r.playerIndex < r.place.length ? r.playerIndex : -1;
}

export function renderFull(r, units) {
  if (!wheels) makeWheels();
  const t = units.temp;
  show("speed", F.fixed(F.speed(r.localVelocity, units.speed), 0));
  show("gear", F.gear(r.gear));
  show("rpm", F.fixed(r.engineRpm, 0));
  show("maxRpm", F.fixed(r.engineMaxRpm, 0));
  const rpmShare = r.engineMaxRpm > 0 ? r.engineRpm / r.engineMaxRpm : 0;
  setWidth($("rpm-bar"), rpmShare);
  setAttr($("shift"), "data-on", rpmShare >= shiftShare ? "1" : "0");

  show("throttle", F.percent(r.unfilteredThrottle));
  show("brake", F.percent(r.unfilteredBrake));
  show("clutch", F.percent(r.unfilteredClutch));
  show("steering", F.percent(r.unfilteredSteering));
  setWidth($("throttle-bar"), r.unfilteredThrottle);
  setWidth($("brake-bar"), r.unfilteredBrake);
  setWidth($("clutch-bar"), r.unfilteredClutch);
  // Steering fills from the centre: left of it for a left turn, right for a right one.
  const steer = $("steer-bar");
  const reach = Math.min(1, Math.abs(r.unfilteredSteering) || 0) * 50;
  const from = r.unfilteredSteering < 0 ? 50 - reach : 50;
  setStyle(steer, "left", from.toFixed(1) + "%");
  setWidth(steer, reach / 100);

  show("fuel", F.fixed(r.fuel, 1));
  show("water", F.temperature(r.engineWaterTemperature, t));
  show("oil", F.temperature(r.engineOilTemperature, t));
  $("overheating").hidden = !r.overheating;
  $("detached").hidden = !r.detached;

  wheels.forEach((wheel, w) => {
    for (const [key, field] of [["left", "tyreTemperatureLeft"], ["centre", "tyreTemperatureCentre"], ["right", "tyreTemperatureRight"]]) {
      const celsius = r[field][w];
      setText(wheel[key], F.temperature(celsius, t));
      setStyle(wheel[key], "backgroundColor", F.heatColour(celsius, 40, 120));
    }
    setText(wheel.pressure, F.fixed(r.tyrePressure[w], 1));
    setText(wheel.wear, F.percent(r.tyreWear[w], 1));
    setText(wheel.brake, F.temperature(r.brakeTemperature[w], t));
    setStyle(wheel.brake.parentElement, "color", F.heatColour(r.brakeTemperature[w], 100, 800));
  });

  showTiming(r);
  showFlags(r);

  show("air", F.temperature(r.ambientTemperature, t, 1));
  show("track", F.temperature(r.trackTemperature, t, 1));
  show("rain", F.percent(r.rainSeverity));
  show("clouds", F.percent(r.cloudDarkness));
  show("wetness", F.percent(r.onPathWetness));
}

function showTiming(r) {
  const player = playerEntry(r);
  show("place", player >= 0 && r.place[player] > 0 ? String(r.place[player]) : F.dash);
  show("cars", String(r.vehicleCount));
  show("lap", String(r.lapNumber));
  show("sector", r.playerSector >= 0 && r.playerSector <= 2 ? String(r.playerSector + 1) : F.dash);
  show("clock", F.clock(r.sessionTime));
  show("remaining", r.sessionEndTime > 0 ? F.clock(r.sessionEndTime - r.sessionTime) : F.dash);

  const rows = {
    current: F.sectorTimes(r.playerCurrentSector1, r.playerCurrentSector2, r.sessionTime - r.lapStartTime),
    last: F.sectorTimes(r.playerLastSector1, r.playerLastSector2, r.playerLastLapTime),
    best: F.sectorTimes(r.playerBestSector1, r.playerBestSector2, r.playerBestLapTime),
  };
  // On the lap under way only finished sectors have times; the lap column runs.
  if (r.playerSector < 2) rows.current.s2 = F.dash;
  if (r.playerSector < 1) rows.current.s1 = F.dash;
  rows.current.s3 = F.dash;
  for (const [row, times] of Object.entries(rows))
    for (const [column, text] of Object.entries(times)) show(row + "." + column, text);
  document.querySelectorAll("#times thead th").forEach((th, column) => {
    th.classList.toggle("now", column === r.playerSector + 1);
  });
}

function showFlags(r) {
  setAttr($("flag-course"), "data-flag", r.yellowFlagState > 0 ? "1" : "0");
  setAttr($("flag-course"), "data-code", String(r.yellowFlagState));
  r.sectorFlag.forEach((state, sector) => {
    const element = $("flag-s" + (sector + 1));
    setAttr(element, "data-flag", state !== 0 ? "1" : "0");
    setAttr(element, "data-code", String(state));
  });
}
