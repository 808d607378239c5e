// The browser's copy of the race (IndexedDB), so that a reload or a tablet that slept carries on
// with it: the race model's snapshot of the session (its laps with their traces), and for each
// track (known by its lap length) its map and its best lap, used from the first moment of a
// later session there. Which kept session is the one under way is the race model's to decide.
// Each call is a promise.

const databaseName = "corvantis-race";
const version = 1;

export function trackKey(lapLength) {
  return Math.round(lapLength);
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
    db.createObjectStore("session");
    db.createObjectStore("tracks", { keyPath: "lapLength" });
  };
  const db = await request(open);

  // The race model's snapshot of the one session kept, or null.
  async function load() {
    const t = db.transaction(["session"], "readonly");
    return (await request(t.objectStore("session").get("race"))) ?? null;
  }

  async function save(snapshot) {
    const t = db.transaction(["session"], "readwrite");
    t.objectStore("session").put(snapshot, "race");
    await done(t);
  }

  // { lapLength, path, best, when, session } of a track, or undefined.
  async function loadTrack(lapLength) {
    const t = db.transaction(["tracks"], "readonly");
    return request(t.objectStore("tracks").get(trackKey(lapLength)));
  }

  // `session`: the key of the session the best lap was driven in.
  async function saveTrack(lapLength, path, best, when, session) {
    const t = db.transaction(["tracks"], "readwrite");
    t.objectStore("tracks").put({ lapLength: trackKey(lapLength), path, best, when, session });
    await done(t);
  }

  async function clear() {
    const t = db.transaction(["session", "tracks"], "readwrite");
    for (const name of ["session", "tracks"]) t.objectStore(name).clear();
    await done(t);
  }

  return { load, save, loadTrack, saveTrack, clear, db };
}
