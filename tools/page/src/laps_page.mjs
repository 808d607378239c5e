// The laps panel of the page: the track map, the lap history and the overlay, fed every record
// the dashboard receives (updates.mjs's datagram channel, once each) and kept in the browser
// across reloads. Its own view, "laps", shows them alone. In a replay the arrival times come at
// the replay's pace (source.mjs), so the laps come out as they did live.
import { createLapsSession, bestLap } from "./laps_session.mjs";
import { continues, openLapStore, sessionKey } from "./lap_store.mjs";
import { createTrackMapView } from "./track_map_view.mjs";
import { renderLapTable } from "./lap_table_view.mjs";
import { drawOverlay } from "./overlay_view.mjs";
import { defaultChoice, mostLaps } from "./overlay.mjs";
import { csvFileName, lapCsv } from "./lap_csv.mjs";
import { withModelMarks } from "./lap_marks.mjs";
import { remember, storedJson } from "./settings.mjs";
import { sourceReady } from "./source.mjs";
import { exposeHook } from "./test_hooks.mjs";
import { subscribe } from "./updates.mjs";
import { addView } from "./views.mjs";

const $ = (id) => document.getElementById(id);
const clockSaveSeconds = 5;

const session = createLapsSession();
const mapView = createTrackMapView($("track-map"));
const storeReady = openLapStore().catch(() => null);  // no IndexedDB: the laps live in memory only
const timings = [];  // ms from a click on Overlay to its charts drawn
let key = null;       // the session's key in the store (lap length and number)
let began = 0;        // when this browser first saw the session: with the key, its id
const sessionId = () => key + "@" + began;
let generation = 0;  // the session's generation this page has adopted
let tasks = Promise.resolve();
const saved = new Set();
let trackBest = null;  // { lap, when, session } kept for this track
let pathSaved = false;
let chosen = null;     // row keys chosen for the overlay; null: the default
let lastClockSave = -Infinity;
let cursor = null;
let latest = null;
let modelLaps = [];    // the race model's laps (its marks), as of the newest record
let modelChecked = -1;

function later(task) {
  tasks = tasks.then(task).catch((e) => console.error("laps store:", e));
  return tasks;
}

// The session's laps with the race model's marks.
function marked() {
  return withModelMarks(session.state.laps, modelLaps);
}

function rows() {
  const laps = marked();
  const best = bestLap(laps);
  const list = laps.map((lap) => ({ key: "L" + lap.number, label: String(lap.number), lap,
                                    best: lap === best }));
  if (trackBest && trackBest.session !== sessionId())
    list.push({ key: "T", label: "best here " + new Date(trackBest.when).toLocaleDateString(),
                lap: trackBest.lap, best: false });
  const keys = chosenKeys(list, best);
  for (const row of list) row.chosen = keys.includes(row.key);
  return list;
}

function chosenKeys(list, best) {
  const present = list.map((row) => row.key);
  if (chosen) return chosen.filter((k) => present.includes(k));
  return defaultChoice(marked(), best).map((n) => "L" + n);
}

function showTable() {
  const list = rows();
  renderLapTable($("lap-rows"), list, choose, exportCsv);
  $("laps").dataset.laps = String(session.state.laps.length);
}

function choose(rowKey, on) {
  const list = rows();
  let keys = list.filter((row) => row.chosen).map((row) => row.key).filter((k) => k !== rowKey);
  if (on) keys.push(rowKey);
  if (keys.length > mostLaps) keys = keys.slice(keys.length - mostLaps);
  chosen = keys;
  if (key) remember("corvantis.overlay." + key, JSON.stringify(chosen));
  showTable();
}

function lapOf(rowKey) {
  const row = rows().find((r) => r.key === rowKey);
  return row ? row : null;
}

function exportCsv(rowKey) {
  const row = lapOf(rowKey);
  if (!row) return;
  const blob = new Blob([lapCsv(row.lap.trace)], { type: "text/csv" });
  const link = document.createElement("a");
  link.href = URL.createObjectURL(blob);
  link.download = csvFileName(session.state.lapLength, session.state.sessionNumber, row.label.replace(/\W+/g, "-"));
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
}

function openOverlay(event) {
  const clicked = event.timeStamp;
  // In the order chosen: the first is the reference of the time difference.
  const list = rows();
  const picked = chosenKeys(list, bestLap(marked()))
    .map((k) => list.find((row) => row.key === k))
    .map((row) => ({ label: row.key === "T" ? row.label : "Lap " + row.label, trace: row.lap.trace }));
  const box = $("overlay");
  box.hidden = picked.length === 0;
  if (picked.length === 0) return;
  drawOverlay(box, picked, (point) => {
    cursor = point;
    showMap();
  }).then(() => timings.push(performance.now() - clicked));
}

function showMap() {
  mapView.show({ path: session.state.path, record: latest, here: session.state.here, cursor });
}

function forget() {
  saved.clear();
  trackBest = null;
  pathSaved = false;
}

async function loadTrack(store, lapLength) {
  const track = await store.loadTrack(lapLength);
  if (!track) return;
  session.usePath(track.path);
  pathSaved = !!track.path;
  if (track.best) trackBest = { lap: track.best, when: track.when, session: track.session };
}

function useSession(lapLength, sessionNumber) {
  key = sessionKey(lapLength, sessionNumber);
  const kept = storedJson("corvantis.overlay." + key, null);
  chosen = Array.isArray(kept) ? kept : null;
}

// What the browser kept, shown at once: a reload or a tablet that slept has its laps back before
// the next record comes (and keeps them if that record goes on with the session).
function resumeKept() {
  later(async () => {
    const store = await storeReady;
    const stored = store && await store.load();
    if (!stored || key) return;  // nothing kept, or records came first: adopt() decides
    const { lapLength, sessionNumber, sessionTime } = stored.session;
    session.resume(lapLength, sessionNumber, sessionTime, stored.laps);
    generation = session.state.generation;
    useSession(lapLength, sessionNumber);
    began = stored.session.began;
    for (const lap of stored.laps) saved.add(key + "#" + lap.number);
    await loadTrack(store, lapLength);
    showTable();
    showMap();
  });
}

// A session begun by a record: the laps kept of it if it goes on from before a reload, else a
// fresh start in the store; the track's map and best lap from another day.
function adopt(r) {
  const { lapLength, sessionNumber, sessionTime } = r;
  useSession(lapLength, sessionNumber);
  began = Date.now();
  const thisKey = key;
  later(async () => {
    const store = await storeReady;
    if (!store) return;
    const stored = await store.load();
    if (stored && continues(stored.session, lapLength, sessionNumber, sessionTime)) {
      session.restore(stored.laps);
      began = stored.session.began;
      for (const lap of stored.laps) saved.add(thisKey + "#" + lap.number);
    } else {
      await store.begin({ lapLength, sessionNumber, sessionTime, began });
    }
    await loadTrack(store, lapLength);
    showTable();
    showMap();
  });
}

function persist(r) {
  const thisKey = key;
  const state = session.state;
  const fresh = state.laps.filter((lap) => !saved.has(thisKey + "#" + lap.number));
  for (const lap of fresh) saved.add(thisKey + "#" + lap.number);
  const best = bestLap(marked());
  const better = best && (!trackBest || best.time < trackBest.lap.time);
  if (better) trackBest = { lap: best, when: Date.now(), session: sessionId() };
  // The track's entry: its map once there is one, and its best lap of any day.
  const track = state.path && (better || !pathSaved) && trackBest
    ? { path: state.path, best: trackBest.lap, when: trackBest.when, session: trackBest.session } : null;
  if (track) pathSaved = true;
  const { lapLength, sessionNumber, sessionTime } = r;
  const entry = { lapLength, sessionNumber, sessionTime, began };
  later(async () => {
    const store = await storeReady;
    if (!store) return;
    for (const lap of fresh) await store.saveLap(entry, lap);
    if (track) await store.saveTrack(lapLength, track.path, track.best, track.when, track.session);
  });
}

function feed(r, race, arrivedMs) {
  const arrival = arrivedMs / 1000;
  latest = r;
  const changed = session.add(r, race);
  if (session.state.generation !== generation && r.lapLength > 0) {
    generation = session.state.generation;
    forget();
    adopt(r);
    showTable();
  } else if (changed) {
    persist(r);
    showTable();
  }
  if (key && arrival - lastClockSave > clockSaveSeconds) {
    lastClockSave = arrival;
    const { lapLength, sessionNumber, sessionTime } = r;
    const entry = { lapLength, sessionNumber, sessionTime, began };
    later(async () => {
      const store = await storeReady;
      if (store) await store.saveClock(entry);
    });
  }
  showMap();
}

sourceReady.then((s) => {
  document.body.dataset.source = s.source;
  $("laps-source").textContent = s.source === "replay" ? "replay of " + s.file + " at " + s.speed + "×" : "";
});

$("overlay-open").addEventListener("click", openOverlay);
$("laps-clear").addEventListener("click", () => {
  session.clear();
  forget();
  chosen = null;
  $("overlay").hidden = true;
  const { lapLength, sessionNumber, sessionTime } = session.state;
  const entry = { lapLength, sessionNumber, sessionTime, began };
  later(async () => {
    const store = await storeReady;
    if (store) {
      await store.clear();
      if (key) await store.begin(entry);
    }
  });
  showTable();
});

addView({ name: "laps", label: "Laps" });
resumeKept();
subscribe((r, race, arrivedMs) => {
  modelLaps = race.laps;
  feed(r, race, arrivedMs);
  // The model checks a lap a moment after the line: its marks may change the best.
  const checked = race.laps.filter((lap) => lap.checked).length;
  if (checked !== modelChecked) {
    modelChecked = checked;
    if (key) persist(r);
    showTable();
  }
});
exposeHook("laps", { session, timings, settled: () => tasks });
