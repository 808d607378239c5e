// The numbers the driver races by, from the race model's state: the delta bar (green ahead, red
// behind, on a fixed scale of 2 s either way) and its number, the lap it is to (in words, and
// its time), the predicted lap, the sector delta, the fuel block and the gaps with their trend.
// Each shows as text and as its number in data-value (see dom.mjs).
import { setAttr, setStyle, setText, showValue } from "./dom.mjs";
import * as F from "./format.mjs";
import { referenceWords } from "./reference_choice.mjs";

const deltaScale = 2;  // s at either end of the bar

// A number the model does not know yet shows as the dash.
function shown(value, format) {
  return value === null ? F.dash : format(value);
}

const fixed = (digits) => (value) => F.fixed(value, digits);
// Each in the room its cell has for its usual widest value ("+99.99", "999.9"): a stop, a lap
// stood in the garage or a nearly empty fuel rate can make it far larger.
const fitted = (digits, width) => (value) => F.fitted(value, digits, width);

function signed(value, digits) {
  return value === null ? F.dash : F.fitted(value, digits, digits + 4, true);
}

function trendText(perLap) {
  if (perLap === null) return "";
  const text = F.fixed(Math.abs(perLap), 2);
  if (text === F.fixed(0, 2)) return "= 0.00/lap";
  return (perLap > 0 ? "▲ +" : "▼ -") + text + "/lap";
}

export function renderRace(state) {
  showValue("delta", signed(state.delta, 2), state.delta);
  // Which lap the delta is to, in words; data-value says how it was chosen.
  for (const element of document.querySelectorAll('[data-field="reference"]')) {
    setText(element, referenceWords(state.reference) ?? F.dash);
    setAttr(element, "data-value", state.reference ? state.reference.source : "");
  }
  showValue("referenceTime", shown(state.referenceTime, F.laptime), state.referenceTime);
  showValue("predictedLap", shown(state.predictedLap, F.laptime), state.predictedLap);
  showValue("sectorDelta", signed(state.sectorDelta, 2), state.sectorDelta);
  showValue("fuelPerLap", shown(state.fuelPerLap, fitted(2, 5)), state.fuelPerLap);
  showValue("fuelLapsLeft", shown(state.fuelLapsLeft, fitted(1, 5)), state.fuelLapsLeft);
  showValue("fuelToFinish", shown(state.fuelToFinish, fitted(1, 6)), state.fuelToFinish);
  showValue("gapAhead", shown(state.gapAhead, fixed(2)), state.gapAhead);
  showValue("gapBehind", shown(state.gapBehind, fixed(2)), state.gapBehind);
  showValue("gapAheadTrend", trendText(state.gapAheadTrend), state.gapAheadTrend);
  showValue("gapBehindTrend", trendText(state.gapBehindTrend), state.gapBehindTrend);
  for (const bar of document.querySelectorAll(".delta-bar")) {
    const d = state.delta;
    const side = d === null ? "none" : d <= 0 ? "ahead" : "behind";
    setAttr(bar, "data-side", side);
    const reach = d === null ? 0 : Math.min(1, Math.abs(d) / deltaScale) * 50;
    const fill = bar.firstElementChild;
    setStyle(fill, "left", (d !== null && d > 0 ? 50 : 50 - reach).toFixed(1) + "%");
    setStyle(fill, "width", reach.toFixed(1) + "%");
  }
}
