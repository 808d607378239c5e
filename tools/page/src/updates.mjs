// The page's two channels, so that no view needs to know the others.
//
// Datagrams: each received plug-in record, once it is decoded and the race model has taken it.
// Only the dashboard publishes here, once per datagram, with its arrival on the race's clock
// (source.mjs), so what subscribers derive from the stream (the trace, the laps) sees each
// datagram once and on one clock.
//
//   subscribe((record, race, arrivedMs) => { ... });
//   publish(record, race, arrivedMs, behind);
//
// `behind`: more datagrams of a race given late are right behind this one (history_batch.mjs): it is
// only kept as the newest, and the subscribers see the first that has none behind it.
//
// Redraws: a setting changed (a unit, a warning band), so the views render the newest record
// again. A redraw carries no time and is no datagram: nothing is fed from it.
//
//   onRedraw((record, race) => { ... });
//   redraw();    // does nothing before the first record
//
// `record` is the decoded datagram (record.mjs: every field by name), `race` the race model's
// state (race_model.mjs; changed in place on the next record, copy what you keep).
const subscribers = [];
const redrawers = [];
let latest = null;  // { record, race } of the newest datagram

export function subscribe(fn) {
  subscribers.push(fn);
}

export function publish(record, race, arrivedMs, behind = false) {
  latest = { record, race };
  if (behind) return;
  for (const fn of subscribers) fn(record, race, arrivedMs);
}

export function onRedraw(fn) {
  redrawers.push(fn);
}

export function redraw() {
  if (!latest) return;
  for (const fn of redrawers) fn(latest.record, latest.race);
}
