// Which laps the browser keeps for a track, to race against later (lap_store.mjs holds them):
// the best lap of each session driven there, the laps the driver marks to keep, and the lap
// files of team mates read in. Each kind has its bound, so that the store stays small: the
// oldest sessions' bests and the oldest files give way; a lap marked to keep never does, so
// one more than the bound is refused in words. Pure: each plan says what to put and drop.
//
//   import { planSessionBest, planKeep, planFile, keptBounds } from "./kept_laps.mjs";
//   planSessionBest(stored, track, session, lap, when)  // null, or { put, drop }
//   planKeep(stored, track, session, lap, when)         // { put, drop } or { refused: words }
//   planFile(stored, track, name, lap, when)            // { put, drop }
//
// `stored`: the track's entries { id, lapLength, kind ("best", "kept" or "file"), session (the
// id of the session it was driven in; null for a file), when (ms since the epoch), name (the
// file's; else null), lap (lap_list.mjs's shown lap, with its trace) }. `track`: the track's
// key (lap_store.mjs's trackKey). A kept lap marked again is let go: planKeep drops it.
export const keptBounds = { best: 30, kept: 20, file: 10 };

const newestFirst = (a, b) => b.when - a.when;

function bounded(stored, kind, replacing) {
  const others = stored.filter((e) => e.kind === kind && e !== replacing).sort(newestFirst);
  return others.slice(keptBounds[kind] - 1).map((e) => e.id);
}

function entry(track, kind, session, when, name, lap) {
  return { lapLength: track, kind, session, when, name, lap };
}

export function planSessionBest(stored, track, session, lap, when) {
  const before = stored.find((e) => e.kind === "best" && e.session === session);
  if (before && !(lap.time < before.lap.time)) return null;
  return { put: entry(track, "best", session, when, null, lap),
           drop: [...(before ? [before.id] : []), ...bounded(stored, "best", before)] };
}

export function keptEntry(stored, session, number) {
  return stored.find((e) => e.kind === "kept" && e.session === session && e.lap.number === number) || null;
}

export function planKeep(stored, track, session, lap, when) {
  const before = keptEntry(stored, session, lap.number);
  if (before) return { put: null, drop: [before.id] };
  if (stored.filter((e) => e.kind === "kept").length >= keptBounds.kept)
    return { refused: keptBounds.kept + " laps are kept for this track already: let one go first" };
  return { put: entry(track, "kept", session, when, null, lap), drop: [] };
}

export function planFile(stored, track, name, lap, when) {
  const before = stored.find((e) => e.kind === "file" && e.name === name);
  return { put: entry(track, "file", null, when, name, lap),
           drop: [...(before ? [before.id] : []), ...bounded(stored, "file", before)] };
}
