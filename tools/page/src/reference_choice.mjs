// The lap the driver races against, as chosen on this device: the session's best (the race
// model's own), the best lap kept for this track from another session, or any kept lap (one of
// the track's sessions' bests, a lap marked to keep, a team mate's file). Pure: from the choice
// and the track's kept laps (kept_laps.mjs) to the lap handed to the race model, the choices
// the menu offers and the words that say which lap the delta is to.
//
//   import { parseChoice, choiceValue, choiceOptions, chosenLap, referenceWords } from "./reference_choice.mjs";
//   parseChoice(text)                 // { kind: "session" | "best" | "lap", id } from a menu value
//   choiceValue(choice)               // the menu value of a choice
//   choiceOptions(stored, session)    // [{ value, label }] for the menu, newest kept lap first
//   chosenLap(choice, stored, session)  // the lap for the race model's setReference, or null
//   referenceWords(reference, now)    // "lap 12 (today)", "best here, 3 Dec", ...
//   otherTrack(trace, name, lapLength)  // the words refusing a lap file of another track, or null
//
// `session`: the id of the session under way; `reference`: the race model's state.reference.
import { laptime } from "./format.mjs";
import { trackKey } from "./lap_store.mjs";

const months = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

export function dayMonth(when) {
  const date = new Date(when);
  return date.getDate() + " " + months[date.getMonth()];
}

const sameDay = (a, b) => new Date(a).toDateString() === new Date(b).toDateString();

export function parseChoice(text) {
  const lap = /^lap:(\d+)$/.exec(text ?? "");
  if (lap) return { kind: "lap", id: Number(lap[1]) };
  return { kind: text === "best" ? "best" : "session" };
}

export function choiceValue(choice) {
  return choice.kind === "lap" ? "lap:" + choice.id : choice.kind;
}

// The driver's own laps from other sessions, fastest first.
function bestBefore(stored, session) {
  const driven = stored.filter((e) => e.kind !== "file" && e.session !== session);
  return driven.sort((a, b) => a.lap.time - b.lap.time)[0] || null;
}

function entryLabel(e, now) {
  const time = laptime(e.lap.time);
  if (e.kind === "file") return "file " + e.name + ": " + time;
  const day = sameDay(e.when, now) ? "today" : dayMonth(e.when);
  return day + ", lap " + e.lap.number + ": " + time + (e.kind === "kept" ? " (kept)" : "");
}

export function choiceOptions(stored, session, now = Date.now()) {
  const laps = [...stored].sort((a, b) => b.when - a.when)
    .map((e) => ({ value: "lap:" + e.id, label: entryLabel(e, now) }));
  return [{ value: "session", label: "this session's best" },
          { value: "best", label: "best here before" }, ...laps];
}

function forModel(e, source) {
  return { source, number: e.lap.number, time: e.lap.time, when: e.when, name: e.name, trace: e.lap.trace };
}

export function chosenLap(choice, stored, session) {
  if (choice.kind === "best") {
    const best = bestBefore(stored, session);
    return best && forModel(best, "best");
  }
  if (choice.kind !== "lap") return null;
  const e = stored.find((s) => s.id === choice.id);
  return e ? forModel(e, e.kind === "file" ? "file" : "lap") : null;
}

export function referenceWords(reference, now = Date.now()) {
  if (!reference) return null;
  const { source, lap, when, name } = reference;
  if (source === "session") return "lap " + lap + " (today)";
  if (source === "best") return "best here, " + dayMonth(when);
  if (source === "file") return "team mate's file " + name;
  return "lap " + lap + (sameDay(when, now) ? " (today)" : ", " + dayMonth(when));
}

export function otherTrack(trace, name, lapLength) {
  if (trackKey(trace.lapLength) === trackKey(lapLength)) return null;
  return name + " is a lap of a " + trackKey(trace.lapLength) + " m track; this track's lap is " +
         trackKey(lapLength) + " m";
}
