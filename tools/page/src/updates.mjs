// Where each record goes once it is decoded and the race model has taken it: a view or any
// other module subscribes here, so that none of them needs to know the others.
//
//   import { subscribe } from "./updates.mjs";
//   subscribe((record, race, arrivedMs) => { ... });
//
// `record` is the decoded datagram (CorvantisRecord.decode: every field by name), `race` the
// race model's state (race_model.mjs; changed in place on the next record, copy what you
// keep), `arrivedMs` the message's performance.now(). raceModel() is the model itself (its
// referenceTrace() and snapshot()).
const subscribers = [];
let model = null;

export function subscribe(fn) {
  subscribers.push(fn);
}

export function publish(record, race, arrivedMs) {
  for (const fn of subscribers) fn(record, race, arrivedMs);
}

export function setRaceModel(m) {
  model = m;
}

export function raceModel() {
  return model;
}
