// The browser's copy of the race (IndexedDB), so that a reload or a tablet that slept carries on
// with it: the race model's snapshot of the session (its laps with their traces), and for each
// track (known by its lap length) its map and its best lap, used from the first moment of a
// later session there, and the laps kept to race against (kept_laps.mjs says which). Which kept
// session is the one under way is the race model's to decide. Each call is a promise.

const databaseName = "corvantis-race";
const version = 2;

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
  open.onupgradeneeded = (event) => {
    const db = open.result;
    if (event.oldVersion < 1) {
      db.createObjectStore("session");
      db.createObjectStore("tracks", { keyPath: "lapLength" });
    }
    if (event.oldVersion < 2) {
      const laps = db.createObjectStore("laps", { keyPath: "id", autoIncrement: true });
      laps.createIndex("track", "lapLength");
      // A track's best lap of before is its first kept lap: the one to race against at once.
      open.transaction.objectStore("tracks").openCursor().onsuccess = (e) => {
        const cursor = e.target.result;
        if (!cursor) return;
        const { lapLength, best, when, session } = cursor.value;
        if (best) laps.put({ lapLength, kind: "best", session, when, name: null, lap: best });
        cursor.continue();
      };
    }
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

  // The laps kept for a track (kept_laps.mjs): { id, lapLength, kind, session, when, name, lap }.
  async function loadLaps(lapLength) {
    const t = db.transaction(["laps"], "readonly");
    return request(t.objectStore("laps").index("track").getAll(trackKey(lapLength)));
  }

  // Puts `entry` (a new one without an id) and deletes the kept laps of the ids in `drop`, at
  // once; gives the entry's id.
  async function changeLaps(entry, drop = []) {
    const t = db.transaction(["laps"], "readwrite");
    const laps = t.objectStore("laps");
    for (const id of drop) laps.delete(id);
    const id = entry ? request(laps.put(entry)) : Promise.resolve(null);
    await done(t);
    return id;
  }

  async function clear() {
    const names = ["session", "tracks", "laps"];
    const t = db.transaction(names, "readwrite");
    for (const name of names) t.objectStore(name).clear();
    await done(t);
  }

  return { load, save, loadTrack, saveTrack, loadLaps, changeLaps, clear, db };
}
