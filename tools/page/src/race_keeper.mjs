// The race kept by the browser (lap_store.mjs, IndexedDB), so that a reload of the page carries
// on with the session under way: the race model's snapshot, saved each time a lap is done with
// and when the page goes away, and given back to a new model, which takes it only if it is the
// same session.
//
//   import { keptRace, keepRace, saveRace } from "./race_keeper.mjs";
//   model.restore(await keptRace);   // before the first record
//   keepRace(model)                  // after each record: saves when the laps changed
import { openLapStore } from "./lap_store.mjs";

export const storeReady = openLapStore().catch(() => null);  // no IndexedDB: memory only
export const keptRace = storeReady.then((store) => (store ? store.load() : null)).catch(() => null);

let savedAs = "";

export function saveRace(model) {
  const snapshot = model.snapshot();
  if (!snapshot) return;
  storeReady.then((store) => store && store.save(snapshot)).catch((e) => console.error("race store:", e));
}

export function keepRace(model) {
  const now = model.state.sessionNumber + "/" + model.state.lapChanges;
  if (now === savedAs) return;
  savedAs = now;
  saveRace(model);
}
