// The race model's session (its laps, reference lap and fuel history) kept by the browser, so
// that a reload of the page in the same session carries on with them. The model itself decides
// whether a saved session is the one under way.
import { remember, storedJson } from "./settings.mjs";

const key = "corvantis.race";

export function savedRace() {
  return storedJson(key, null);
}

export function saveRace(model) {
  const snapshot = model.snapshot();
  if (snapshot) remember(key, JSON.stringify(snapshot));
}
