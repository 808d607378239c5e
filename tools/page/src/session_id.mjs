// Which session the page is in, as the browser tells sessions apart: the session's key
// (race/session.mjs) and when the page first saw it, so that a replay of the same race, or the
// same session number run again, is a session of its own, while a session carried on after a
// reload keeps its id. Both the laps panel and the kept laps ask here, so they agree.
//
//   import { sessionIdOf } from "./session_id.mjs";
//   sessionIdOf(laps, key)   // laps: the race model's (or the kept snapshot's) laps of the session
import { remember, storedJson } from "./settings.mjs";

const ids = new WeakMap();  // a session's laps: its id

export function sessionIdOf(laps, key) {
  if (!ids.has(laps)) {
    const before = storedJson("corvantis.session", null);
    const id = laps.length > 0 && before && before.key === key ? before.id : key + "@" + Date.now();
    remember("corvantis.session", JSON.stringify({ key, id }));
    ids.set(laps, id);
  }
  return ids.get(laps);
}
