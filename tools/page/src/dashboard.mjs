// The live dashboard: each record from the bridge is decoded, given to the race model, and
// shown at once by every view, so the page always holds the newest one. Records go out on
// updates.mjs's datagram channel; a changed setting asks its redraw channel to show the newest
// again. The views and what they show live in modules of their own; this one wires them together.
import { collectFields, $, setAttr, setText } from "./dom.mjs";
import { connect } from "./connection.mjs";
import { fieldsUsed, renderFull } from "./full_view.mjs";
import { renderOrder, startOrder } from "./order.mjs";
import { createRaceModel } from "./race_model.mjs";
import { renderRace } from "./race_panel.mjs";
import { keepRace, keptRace, saveRace } from "./race_keeper.mjs";
import { startReference } from "./reference_view.mjs";
import { remember, stored, storedChoice } from "./settings.mjs";
import { startStrategy } from "./strategy_panel.mjs";
import { exposeGetter, exposeHook, probeRecord, trailRace } from "./test_hooks.mjs";
import { addToTrace, rescaleTraceSpeed, startTrace } from "./trace.mjs";
import { onRedraw, publish, redraw, subscribe } from "./updates.mjs";
import { addView, startViews } from "./views.mjs";
import { renderWarnings, startWarnings } from "./warnings.mjs";
import { raceClock, rigClock, sourceReady, takeNote } from "./source.mjs";
import { splitBatch } from "./history_batch.mjs";
import { showSource } from "./source_line.mjs";
import { keepAwake, startWake } from "./wake.mjs";
import * as F from "./format.mjs";
import * as R from "./record.mjs";

// A record older than this means the simulator (or the bridge) has stopped.
const staleAfterMs = 1000;

const missing = fieldsUsed.filter((name) => R.unitOf(name) === undefined);
if (missing.length) throw new Error("the record has no field " + missing.join(", "));

const settings = {
  speed: storedChoice("corvantis.speedUnit", Object.keys(F.speedUnits)),
  temp: storedChoice("corvantis.temperatureUnit", Object.keys(F.temperatureUnits)),
};

const model = createRaceModel({ fuelMarginLaps: marginSetting(stored("corvantis.fuelMargin", "1")) });

function marginSetting(text) {
  const laps = Number(text);
  return Number.isFinite(laps) && laps >= 0 && laps <= 10 ? laps : 1;
}

addView({ name: "full", label: "Full" });
addView({ name: "drive", label: "Driving" });
addView({ name: "timing", label: "Timing" });


function render(r, race) {
  renderFull(r, settings);
  renderOrder(r);
  renderRace(race);
  renderWarnings(r, settings);
}

// The trace takes a point per datagram only; a redraw shows the same record again.
subscribe((r, race, arrived) => {
  render(r, race);
  addToTrace(r, arrived / 1000, settings.speed);
});
onRedraw(render);


// ---- liveness and status ------------------------------------------------------------------

const stats = { messages: 0, records: 0, waiting: 0, linkTests: 0, malformed: 0, connections: 0 };
let lastRecordAt = -Infinity;
let live = false;

function setStatus(state, text) {
  setAttr($("status"), "data-state", state);
  setText($("status"), text);
}

function setLive(now) {
  const isLive = now - lastRecordAt < staleAfterMs;
  if (isLive === live) return;
  live = isLive;
  setAttr(document.body, "data-live", live ? "1" : "0");
  $("nodata").hidden = live;
  keepAwake(live);
}

// `arrived`: ms on the race's pace (source.mjs), which the model and the views go by;
// `receivedAt`: ms on the page's own clock, which says whether data is still coming; `behind`:
// the race so far has more datagrams right behind this one, which the views wait for.
function take(buffer, arrived, receivedAt = arrived, behind = false) {
  stats.messages += 1;
  const kind = R.kind(buffer);
  if (kind === "record") {
    stats.records += 1;
    lastRecordAt = receivedAt;
    const record = R.decode(buffer);
    const race = model.feed(record, arrived);
    publish(record, race, arrived, behind);
    keepRace(model);
    setStatus("live", "live");
    setLive(receivedAt);
    probeRecord(record, arrived);
    trailRace(record, race);
  } else if (kind === "waiting") {
    stats.waiting += 1;
    setStatus("waiting", "plug-in waiting for the simulator");
  } else if (kind === "link test") {
    stats.linkTests += 1;
    setStatus("link-test", "link test datagram received");
  } else {
    stats.malformed += 1;
  }
  setAttr(document.body, "data-records", String(stats.records));
}

// ---- controls -----------------------------------------------------------------------------

function showUnits() {
  for (const element of document.querySelectorAll('[data-unit="speed"]')) setText(element, F.speedUnits[settings.speed].label);
  for (const element of document.querySelectorAll('[data-unit="temp"]')) setText(element, F.temperatureUnits[settings.temp].label);
  setText($("unit-speed"), F.speedUnits[settings.speed].label);
  setText($("unit-temp"), F.temperatureUnits[settings.temp].label);
}

$("unit-speed").addEventListener("click", () => {
  const before = F.speedUnits[settings.speed].perMetrePerSecond;
  settings.speed = settings.speed === "kmh" ? "mph" : "kmh";
  remember("corvantis.speedUnit", settings.speed);
  rescaleTraceSpeed(F.speedUnits[settings.speed].perMetrePerSecond / before);
  showUnits();
  redraw();
});
$("unit-temp").addEventListener("click", () => {
  settings.temp = settings.temp === "C" ? "F" : "C";
  remember("corvantis.temperatureUnit", settings.temp);
  showUnits();
  redraw();
});

const margin = $("fuel-margin");
margin.value = String(model.state.fuelMarginLaps);
margin.addEventListener("change", () => {
  const laps = marginSetting(margin.value);
  margin.value = String(laps);
  remember("corvantis.fuelMargin", String(laps));
  model.setFuelMargin(laps);
});

const root = document.documentElement;
const canFullscreen = document.fullscreenEnabled || document.webkitFullscreenEnabled;
$("fullscreen").hidden = !canFullscreen;
$("fullscreen").addEventListener("click", () => {
  if (document.fullscreenElement || document.webkitFullscreenElement) {
    (document.exitFullscreen || document.webkitExitFullscreen).call(document);
  } else {
    const request = root.requestFullscreen || root.webkitRequestFullscreen;
    const result = request.call(root, { navigationUI: "hide" });
    if (result && result.catch) result.catch(() => {});
  }
});
addEventListener("pagehide", () => saveRace(model));

collectFields();
startViews();
startWarnings(redraw);
startOrder();
startReference(model);
startStrategy(model);
showUnits();
startTrace();
startWake();
let source = null;
sourceReady.then((s) => { source = s; });
setInterval(() => {
  setLive(performance.now());
  showSource(source, Date.now());
}, 100);
$("nodata").hidden = false;
// A replay begins when the page opens /live: the page knows its speed first.
Promise.all([sourceReady, keptRace]).then(([, kept]) => model.restore(kept)).then(() => connect({
  onOpen: () => {
    stats.connections += 1;
    setStatus("connected", "connected");
  },
  onMessage: (event) => {
    // Text messages come only from a bridge fed by the broker: notes, never datagrams.
    if (typeof event.data === "string") {
      takeNote(event.data);
      return;
    }
    const now = performance.now();
    const batch = splitBatch(event.data);
    if (batch) {
      for (const d of batch) take(d.data, rigClock(d.arrival, now), now, d.behind > 0);
      return;
    }
    take(event.data, raceClock(now), now);
  },
  onLost: () => setStatus("reconnecting", "reconnecting"),
}));

exposeHook("stats", stats);
exposeHook("settings", settings);
exposeHook("feed", take);
exposeHook("redraw", redraw);
exposeGetter("race", () => model.state);
