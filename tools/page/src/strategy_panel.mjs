// The pit stop and the strategy in the race panel, from the race model's state: what a stop
// costs and where that figure comes from, the fuel to add counting the laps the stops cost, the
// stops to come, the last lap to come in on, and BOX THIS LAP when that lap has come. The
// driver may set the stop's time and the tank's size under "Stop and tank".
//
// For each track (its lap length) this device keeps the stop's time, the last one measured or
// set, whichever came later, and the tank's size: a later session there starts with them.
//
//   import { startStrategy } from "./strategy_panel.mjs";
//   startStrategy(model)   // once: the race model the page feeds (race_model.mjs)
import { $, setAttr, setText, showValue } from "./dom.mjs";
import * as F from "./format.mjs";
import { trackKey } from "./lap_store.mjs";
import { remember, storedJson } from "./settings.mjs";
import { onRedraw, subscribe } from "./updates.mjs";

const shown = (value, format) => (value === null ? F.dash : format(value));
const fixed = (digits) => (value) => F.fixed(value, digits);

// Where the stop's time in use comes from, in words.
function origin(state, kept) {
  if (state.stopCostFrom === "measured") return "measured";
  if (state.stopCostFrom === "set") return kept && kept.from === "measured" ? "kept" : "set";
  return "";
}

function numberIn(input) {
  const value = input.value.trim() === "" ? NaN : Number(input.value);
  return Number.isFinite(value) && value >= Number(input.min) && value <= Number(input.max) ? value : null;
}

export function startStrategy(model) {
  const stopInput = $("stop-cost"), tankInput = $("fuel-tank");
  let track = null;  // the track's key in the store
  let kept = null;   // { cost, from: "measured" or "set", tank } of this track

  const keep = (change) => {
    kept = { ...kept, ...change };
    remember(track, JSON.stringify(kept));
  };

  function arrive(lapLength) {
    const first = track === null;
    track = "corvantis.pitStop." + trackKey(lapLength);
    kept = storedJson(track, null);
    // What was set before the first record named the track is that track's.
    if (first && numberIn(stopInput) !== null) keep({ cost: numberIn(stopInput), from: "set" });
    if (first && numberIn(tankInput) !== null) keep({ tank: numberIn(tankInput) });
    model.setStopCost(kept?.cost ?? null);
    model.setTank(kept?.tank ?? null);
    stopInput.value = kept?.from === "set" && kept.cost !== null ? String(kept.cost) : "";
    tankInput.value = kept?.tank ? String(kept.tank) : "";
  }

  function render(r, state) {
    showValue("stopCost", shown(state.stopCost, fixed(1)), state.stopCost);
    const from = origin(state, kept);
    for (const element of document.querySelectorAll('[data-field="stopCostFrom"]')) {
      setText(element, from);
      setAttr(element, "data-value", from);
    }
    showValue("fuelToAdd", shown(state.fuelToAdd, fixed(1)), state.fuelToAdd);
    showValue("stopsToEnd", shown(state.stopsToEnd, String), state.stopsToEnd);
    showValue("lastStopLap", shown(state.lastStopLap, String), state.lastStopLap);
    const box = $("box-call");
    box.hidden = !state.boxThisLap;
    setAttr(box, "data-value", state.boxThisLap ? "1" : "0");
  }

  stopInput.addEventListener("change", () => {
    const seconds = numberIn(stopInput);
    if (seconds === null) stopInput.value = "";
    model.setStopCost(seconds);
    if (track) keep({ cost: seconds, from: "set" });
  });
  tankInput.addEventListener("change", () => {
    const litres = numberIn(tankInput);
    if (litres === null) tankInput.value = "";
    model.setTank(litres);
    if (track) keep({ tank: litres });
  });

  subscribe((r, state) => {
    if (r.lapLength > 0 && track !== "corvantis.pitStop." + trackKey(r.lapLength)) arrive(r.lapLength);
    // A stop measured is this track's figure from now on, until the driver sets another.
    if (track && state.stopCostFrom === "measured" && (kept?.from !== "measured" || kept.cost !== state.stopCost)) {
      keep({ cost: state.stopCost, from: "measured" });
      stopInput.value = "";
    }
    render(r, state);
  });
  onRedraw(render);
}
