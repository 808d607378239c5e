// The warning bands against planted values: each band's low and high end, on every wheel and
// in every zone of the tread, with the user's own bands over the defaults.
import assert from "node:assert/strict";
import test from "node:test";
import { pageModule } from "./stream.mjs";

const { bandsFrom, outOfBand } = await import(pageModule("warning_bands.mjs"));

// A car inside every default band; `planted` sets one value: [field, wheel, value].
function record(planted = []) {
  const r = {
    tyreTemperatureLeft: [80, 80, 80, 80], tyreTemperatureCentre: [80, 80, 80, 80],
    tyreTemperatureRight: [80, 80, 80, 80], tyrePressure: [170, 170, 170, 170],
    brakeTemperature: [400, 400, 400, 400],
  };
  for (const [field, wheel, value] of planted) r[field][wheel] = value;
  return r;
}

const keys = (found) => found.map(([key]) => key);

test("each band's ends, on each wheel and each zone, against the defaults and the user's", () => {
  const mine = bandsFrom({ tyreTemperature: { low: 85, high: 95 }, tyrePressure: { high: 180 } });
  const cases = [
    // bands, planted values, the warnings
    [bandsFrom({}), [], []],
    [bandsFrom({}), [["tyreTemperatureRight", 3, 120]], ["tyreTemperature.3.high"]],
    [bandsFrom({}), [["tyreTemperatureLeft", 0, 111]], ["tyreTemperature.0.high"]],
    [bandsFrom({}), [["tyreTemperatureCentre", 2, 115]], ["tyreTemperature.2.high"]],
    // One cold zone is not a cold tyre; all three are.
    [bandsFrom({}), [["tyreTemperatureLeft", 1, 20]], []],
    [bandsFrom({}), [["tyreTemperatureLeft", 1, 40], ["tyreTemperatureCentre", 1, 40],
                     ["tyreTemperatureRight", 1, 40]], ["tyreTemperature.1.low"]],
    [bandsFrom({}), [["tyrePressure", 3, 139]], ["tyrePressure.3.low"]],
    [bandsFrom({}), [["tyrePressure", 0, 201]], ["tyrePressure.0.high"]],
    [bandsFrom({}), [["brakeTemperature", 3, 801]], ["brakeTemperature.3.high"]],
    [bandsFrom({}), [["brakeTemperature", 2, 49]], ["brakeTemperature.2.low"]],
    // The user's bands: a tyre at 80 °C is now cold on every wheel; 185 kPa and 96 °C are high.
    [mine, [], [0, 1, 2, 3].map((w) => "tyreTemperature." + w + ".low")],
    [mine, [["tyrePressure", 2, 185], ["tyreTemperatureRight", 1, 96]],
     [0, 2, 3].map((w) => "tyreTemperature." + w + ".low").concat("tyrePressure.2.high", "tyreTemperature.1.high")],
  ];
  for (const [bands, planted, want] of cases)
    assert.deepEqual(keys(outOfBand(record(planted), bands, { temp: "C" })).sort(), [...want].sort(),
                     JSON.stringify(planted));
  assert.deepEqual(bandsFrom({}).tyreTemperature, { low: 50, high: 110 });
  assert.deepEqual(mine.tyrePressure, { low: 140, high: 180 });
});

test("a warning names the wheel and the value in the user's unit", () => {
  const [[, text]] = outOfBand(record([["tyreTemperatureRight", 3, 120]]), bandsFrom({}), { temp: "F" });
  assert.equal(text, "RR tyre high 248°F");
});
