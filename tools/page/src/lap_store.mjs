// The browser's copy of the laps (IndexedDB), so that a reload or a tablet that slept shows
// them again: the session's laps with their traces, and for each track (known by its lap
// length) its map and its best lap, used from the first moment of a later session there.
//
// A session is known by its lap length and session number, and by a session time that goes on
// from where it was: the same number with a clock that went back is a new session, and the old
// one's laps are dropped.
//
// The choice of what to keep is pure (continues); the rest is the IndexedDB calls, each a
// promise.

const databaseName = "corvantis-laps";
const version = 1;

export function sessionKey(lapLength, sessionNumber) {
  return Math.round(lapLength) + "/" + sessionNumber;
}

export function trackKey(lapLength) {
  return Math.round(lapLength);
}

// True when a record with `sessionTime` goes on with the stored session (its clock may have run
// on while the page was away, never back).
export function continues(stored, lapLength, sessionNumber, sessionTime) {
  return !!stored && stored.key === sessionKey(lapLength, sessionNumber) &&
         sessionTime >= stored.sessionTime - 1;
}

// `session`: { lapLength, sessionNumber, sessionTime, began } (began: when this browser first
// saw it, ms since 1970, which tells two sessions of one number apart).
function sessionEntry(session) {
  const { lapLength, sessionNumber, sessionTime, began } = session;
  return { key: sessionKey(lapLength, sessionNumber), lapLength, sessionNumber, sessionTime, began };
}

function request(r) {
  return new Promise((resolve, reject) => {
    r.onsuccess = () => resolve(r.result);
    r.onerror = () => reject(r.error);
  });
}

function done(transaction) {
  return new Promise((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onerror = () => reject(transaction.error);
    transaction.onabort = () => reject(transaction.error);
  });
}

export async function openLapStore(indexedDB = globalThis.indexedDB) {
  const open = indexedDB.open(databaseName, version);
  open.onupgradeneeded = () => {
    const db = open.result;
    db.createObjectStore("sessions", { keyPath: "key" });
    db.createObjectStore("laps", { keyPath: ["session", "number"] });
    db.createObjectStore("tracks", { keyPath: "lapLength" });
  };
  const db = await request(open);

  // { session: { key, lapLength, sessionNumber, sessionTime, began }, laps: [...] } of the one
  // session kept, or null.
  async function load() {
    const t = db.transaction(["sessions", "laps"], "readonly");
    const sessions = await request(t.objectStore("sessions").getAll());
    if (sessions.length === 0) return null;
    const session = sessions[0];
    const laps = await request(t.objectStore("laps").getAll(
      IDBKeyRange.bound([session.key, -Infinity], [session.key, Infinity])));
    return { session, laps: laps.map((stored) => stored.lap) };
  }

  // Starts keeping a session: whatever was kept before goes.
  async function begin(session) {
    const t = db.transaction(["sessions", "laps"], "readwrite");
    t.objectStore("sessions").clear();
    t.objectStore("laps").clear();
    t.objectStore("sessions").put(sessionEntry(session));
    await done(t);
  }

  async function saveLap(session, lap) {
    const t = db.transaction(["sessions", "laps"], "readwrite");
    const entry = sessionEntry(session);
    t.objectStore("laps").put({ session: entry.key, number: lap.number, lap });
    t.objectStore("sessions").put(entry);
    await done(t);
  }

  async function saveClock(session) {
    const t = db.transaction(["sessions"], "readwrite");
    t.objectStore("sessions").put(sessionEntry(session));
    await done(t);
  }

  // { lapLength, path, best, when, session } of a track, or undefined.
  async function loadTrack(lapLength) {
    const t = db.transaction(["tracks"], "readonly");
    return request(t.objectStore("tracks").get(trackKey(lapLength)));
  }

  // `session`: the id of the session the best lap was driven in.
  async function saveTrack(lapLength, path, best, when, session) {
    const t = db.transaction(["tracks"], "readwrite");
    t.objectStore("tracks").put({ lapLength: trackKey(lapLength), path, best, when, session });
    await done(t);
  }

  async function clear() {
    const t = db.transaction(["sessions", "laps", "tracks"], "readwrite");
    for (const name of ["sessions", "laps", "tracks"]) t.objectStore(name).clear();
    await done(t);
  }

  return { load, begin, saveLap, saveClock, loadTrack, saveTrack, clear, db };
}
