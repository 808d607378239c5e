// The lap to race against, on the race panel: a menu of this session's best, the best lap here
// before and every lap kept for the track (the sessions' bests, the laps marked to keep, team
// mates' files), a button to read in a lap file, and a line of words on what was done or
// refused. For each session the track's kept laps come from the browser's store
// (lap_store.mjs), and the session's best is kept there as it improves. The choice is this
// device's (settings.mjs); which lap it picks is reference_choice.mjs's to say, what is kept
// kept_laps.mjs's; the race model is handed the lap (setReference).
//
//   import { startReference, isKept, keepLap, onKeptChange } from "./reference_view.mjs";
//   startReference(model)   // once, with the page's race model
//   isKept(number)          // whether the session's lap of that number is kept
//   keepLap(lap)            // keeps the session's lap (lap_list.mjs's shown lap), or lets it go
//   onKeptChange(fn)        // fn() each time the kept laps have changed
import { $, setText } from "./dom.mjs";
import { laptime } from "./format.mjs";
import { keptEntry, planFile, planKeep, planSessionBest } from "./kept_laps.mjs";
import { readLapCsv } from "./lap_csv.mjs";
import { bestLap, shownLap } from "./lap_list.mjs";
import { trackKey } from "./lap_store.mjs";
import { sessionKey } from "./race/session.mjs";
import { storeReady } from "./race_keeper.mjs";
import { choiceOptions, choiceValue, chosenLap, otherTrack, parseChoice } from "./reference_choice.mjs";
import { sessionIdOf } from "./session_id.mjs";
import { remember, stored } from "./settings.mjs";
import { subscribe } from "./updates.mjs";

const settingKey = "corvantis.reference";
const listeners = [];
let model = null;
let choice = parseChoice(stored(settingKey, "session"));
let track = null;   // the session under way: { key (lap_store.mjs's), lapLength, session (its id) }
let laps = null;    // the race model's laps of that session
let kept = [];      // the track's kept laps
let changes = -1;
let tasks = Promise.resolve();

function later(task) {
  tasks = tasks.then(task).catch((e) => console.error("kept laps:", e));
  return tasks;
}

const say = (words) => setText($("reference-note"), words);

function showMenu() {
  const menu = $("reference-choice");
  const options = choiceOptions(kept, track && track.session);
  const value = choiceValue(choice);
  if (!options.some((o) => o.value === value)) options.push({ value, label: "a lap not kept for this track" });
  menu.replaceChildren(...options.map((o) => new Option(o.label, o.value)));
  menu.value = value;
}

// The chosen lap, if this track has it; the session's best otherwise.
function apply() {
  const lap = track ? chosenLap(choice, kept, track.session) : null;
  model.setReference(lap);
  if (track && !lap && choice.kind !== "session")
    say((choice.kind === "best" ? "No lap of this track is kept from before" : "That lap is not kept for this track") +
        ": the delta is to this session's best");
}

async function load() {
  const store = await storeReady;
  kept = store && track ? await store.loadLaps(track.key) : [];
  showMenu();
  apply();
  for (const fn of listeners) fn();
}

// Puts and drops what a plan of kept_laps.mjs says; the id of the lap put, or null.
async function change(plan) {
  const store = await storeReady;
  if (!store) {
    say("This browser keeps no laps (private browsing?)");
    return null;
  }
  const id = await store.changeLaps(plan.put, plan.drop);
  await load();
  return id;
}

function choose(next) {
  choice = next;
  remember(settingKey, choiceValue(choice));
  say("");
  showMenu();
  apply();
}

function keepBest() {
  const best = bestLap(laps.filter((lap) => lap.trace).map(shownLap));
  if (!best) return;
  const at = track;
  later(async () => {
    const plan = at === track && planSessionBest(kept, at.key, at.session, best, Date.now());
    if (plan) await change(plan);
  });
}

async function readFile(file) {
  const read = readLapCsv(await file.text(), file.name);
  if (read.refused) return say(read.refused);
  if (!track) return say(file.name + ": no track yet; read it in once the car is out on one");
  const refused = otherTrack(read.trace, file.name, track.lapLength);
  if (refused) return say(refused);
  const lap = { number: null, time: read.time, sectors: [null, null, null], fuelUsed: NaN, marks: [], clean: true,
                trace: read.trace };
  const at = track;
  await later(async () => {
    const id = await change(planFile(kept, at.key, file.name, lap, Date.now()));
    if (id === null) return;
    choose({ kind: "lap", id });
    say("Read " + file.name + ": a lap of " + laptime(read.time) + " here");
  });
}

export function isKept(number) {
  return !!track && keptEntry(kept, track.session, number) !== null;
}

export function keepLap(lap) {
  if (!track) return;
  const at = track;
  later(async () => {
    const plan = planKeep(kept, at.key, at.session, lap, Date.now());
    if (plan.refused) say(plan.refused);
    else await change(plan);
  });
}

export function onKeptChange(fn) {
  listeners.push(fn);
}

export function startReference(raceModel) {
  model = raceModel;
  showMenu();
  $("reference-choice").addEventListener("change", (e) => choose(parseChoice(e.target.value)));
  const input = $("reference-file");
  input.addEventListener("change", () => {
    const file = input.files[0];
    input.value = "";
    if (file) readFile(file).catch((e) => say(file.name + " could not be read: " + e.message));
  });
  subscribe((r, race) => {
    if (!(r.lapLength > 0)) return;
    if (race.laps !== laps) {
      laps = race.laps;
      changes = -1;
      const key = sessionKey({ number: r.sessionNumber, lapLength: r.lapLength, endTime: r.sessionEndTime });
      track = { key: trackKey(r.lapLength), lapLength: r.lapLength, session: sessionIdOf(laps, key) };
      later(load);
    }
    if (race.lapChanges !== changes) {
      changes = race.lapChanges;
      keepBest();
    }
  });
}
