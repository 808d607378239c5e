// The laps panel of the page: the track map, the lap history and the overlay, drawn from the race
// model's laps (each with its trace and marks) as each record comes on the datagram channel.
// Its own view, "laps", shows them alone. For each track (known by its lap length) the browser
// keeps its map and its best lap, shown from the first moment of a later session there.
import { bestLap, shownLap } from "./lap_list.mjs";
import { sessionKey, snapshotVersion } from "./race/session.mjs";
import { keptRace, storeReady } from "./race_keeper.mjs";
import { isKept, keepLap, onKeptChange } from "./reference_view.mjs";
import { createTrackMapView } from "./track_map_view.mjs";
import { mapPath } from "./track_map.mjs";
import { renderLapTable } from "./lap_table_view.mjs";
import { drawOverlay } from "./overlay_view.mjs";
import { defaultChoice, mostLaps } from "./overlay.mjs";
import { csvFileName, lapCsv } from "./lap_csv.mjs";
import { remember, storedJson } from "./settings.mjs";
import { sessionIdOf } from "./session_id.mjs";
import { sourceReady } from "./source.mjs";
import { exposeHook } from "./test_hooks.mjs";
import { subscribe } from "./updates.mjs";
import { addView } from "./views.mjs";

const $ = (id) => document.getElementById(id);
const mapView = createTrackMapView($("track-map"));
const timings = [];   // ms from a click on Overlay to its charts drawn
let tasks = Promise.resolve();
let modelLaps = [];   // the race model's laps of the session under way
let hiddenBefore = 0; // laps before this index were cleared from the list
let session = null;   // { key, lapLength, number } of the session under way
let track = null;     // { path, best, when, session } kept for this track
let chosen = null;    // row keys chosen for the overlay; null: the default
let shownChanges = -1, cursor = null, latest = null, here = null, taken = 0;

function later(task) {
  tasks = tasks.then(task).catch((e) => console.error("laps store:", e));
  return tasks;
}

const shownLaps = () => modelLaps.slice(hiddenBefore).filter((lap) => lap.trace).map(shownLap);

function rows() {
  const laps = shownLaps();
  const best = bestLap(laps);
  const list = laps.map((lap) => ({ key: "L" + lap.number, label: String(lap.number), lap,
                                    best: !!best && lap.number === best.number, kept: isKept(lap.number) }));
  if (track && track.best && (!session || track.session !== session.id))
    list.push({ key: "T", label: "best here " + new Date(track.when).toLocaleDateString(),
                lap: track.best, best: false });
  const present = list.map((row) => row.key);
  const keys = chosen ? chosen.filter((k) => present.includes(k)) : defaultChoice(laps, best).map((n) => "L" + n);
  for (const row of list) row.chosen = keys.includes(row.key);
  return { list, keys };
}

function showTable() {
  renderLapTable($("lap-rows"), rows().list, choose, exportCsv, keep);
  $("laps").dataset.laps = String(shownLaps().length);
}

function choose(rowKey, on) {
  let keys = rows().list.filter((row) => row.chosen).map((row) => row.key).filter((k) => k !== rowKey);
  if (on) keys.push(rowKey);
  if (keys.length > mostLaps) keys = keys.slice(keys.length - mostLaps);
  chosen = keys;
  if (session) remember("corvantis.overlay." + session.key, JSON.stringify(chosen));
  showTable();
}

function keep(rowKey) {
  const row = rows().list.find((r) => r.key === rowKey);
  if (row) keepLap(row.lap);
}

function exportCsv(rowKey) {
  const row = rows().list.find((r) => r.key === rowKey);
  if (!row || !session) return;
  const blob = new Blob([lapCsv(row.lap.trace, row.lap.simulatorTime ?? row.lap.time)], { type: "text/csv" });
  const link = document.createElement("a");
  link.href = URL.createObjectURL(blob);
  link.download = csvFileName(session.lapLength, session.number, row.label.replace(/\W+/g, "-"));
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
}

function openOverlay(event) {
  const clicked = event.timeStamp;
  // In the order chosen: the first is the reference of the time difference.
  const { list, keys } = rows();
  const picked = keys.map((k) => list.find((row) => row.key === k))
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
  const path = mapPath(modelLaps) || (track && track.path) || null;
  mapView.show({ path, record: latest, here, cursor });
}

// A new session: its overlay choice, and the track's map and best lap from another day.
function begin(laps, number, lapLength, endTime) {
  modelLaps = laps;
  hiddenBefore = 0;
  shownChanges = -1;
  const key = sessionKey({ number, lapLength, endTime });
  // Its id tells its best lap from the track's of another day (a replay of the same race too).
  const id = sessionIdOf(laps, key);
  session = { key, id, lapLength, number };
  const kept = storedJson("corvantis.overlay." + session.key, null);
  chosen = Array.isArray(kept) ? kept : null;
  track = null;
  later(async () => {
    const store = await storeReady;
    track = (store && (await store.loadTrack(lapLength))) || null;
    showTable();
    showMap();
  });
}

// The track's entry: its map once there is one, and its best lap of any day.
function keepTrack() {
  const best = bestLap(modelLaps.map(shownLap));
  const path = mapPath(modelLaps);
  const better = best && (!track || !track.best || best.time < track.best.time);
  if (!better && (!path || (track && track.path))) return;
  track = { path: path || (track && track.path) || null, best: better ? best : track.best,
            when: better ? Date.now() : track.when, session: better ? session.id : track.session };
  const { lapLength } = session, entry = track;
  later(async () => {
    const store = await storeReady;
    if (store) await store.saveTrack(lapLength, entry.path, entry.best, entry.when, entry.session);
  });
}

sourceReady.then((s) => {
  document.body.dataset.source = s.source;
  $("laps-source").textContent = s.source === "replay" ? "replay of " + s.file + " at " + s.speed + "×"
    : s.source === "broker" ? "rig " + s.rig + " through the broker" : "";
});

$("overlay-open").addEventListener("click", openOverlay);
onKeptChange(showTable);
$("laps-clear").addEventListener("click", () => {
  hiddenBefore = modelLaps.length;
  track = null;
  chosen = null;
  $("overlay").hidden = true;
  later(async () => {
    const store = await storeReady;
    if (store) await store.clear();
  });
  showTable();
});

addView({ name: "laps", label: "Laps" });
// What the browser kept, shown at once: a reload or a tablet that slept has its laps back before
// the next record comes (the race model keeps them if that record goes on with the session).
keptRace.then((kept) => {
  if (!kept || kept.version !== snapshotVersion || session) return;
  const { number, lapLength, endTime } = kept.session;
  begin(kept.laps, number, lapLength, endTime);
  showTable();
  showMap();
});
subscribe((r, race) => {
  taken += 1;
  latest = r;
  here = race.here;
  if (race.laps !== modelLaps && r.lapLength > 0) begin(race.laps, r.sessionNumber, r.lapLength, r.sessionEndTime);
  // The model checks a lap a moment after the line, and attaches its trace: the best may change.
  if (race.lapChanges !== shownChanges) {
    shownChanges = race.lapChanges;
    if (session) keepTrack();
    showTable();
  }
  showMap();
});
exposeHook("laps", { session: { state: { get laps() { return shownLaps(); } } }, timings,
                    settled: () => tasks, get taken() { return taken; } });
