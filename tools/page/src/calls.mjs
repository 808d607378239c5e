// The spoken calls: what the driver is told, decided from the race model's state after each
// record. Pure: state in, calls out; speech.mjs says them.
//
//   import { createCalls } from "./calls.mjs";
//   const calls = createCalls();   // the calls of callList, unless given a list of their own
//   calls.take(state)              // each record: [{ name, words }] due now, in the list's order
//
// A call is one entry of callList: { name, event(state, memory) }. event gives the event that
// is on now as { key, words } (null while none is): each key is said once a session, however
// long its event stays on. `memory` is an object of the entry's own for the session, for what
// it must remember between records. Adding a call is adding an entry, e.g.
//
//   { name: "box", event: (state) => (state.boxThisLap ? { key: state.lap, words: "Box this lap" } : null) }
//
// Nothing is said while the car is in the pits (the model's `pit`); an event still on when the
// car leaves is said then. A session carried on after a reload is taken as heard: what is on
// at its first record was said before the reload.
export const fuelCallLaps = [3, 2, 1];      // laps of fuel left, called as each is reached
export const minutesCalled = [10, 5, 1];    // minutes left of a timed session
const refilledAbove = fuelCallLaps[0] + 1;  // laps of fuel: a tank filled again, called afresh

// A lap time as a driver hears it: "1 23.46", or "58.20" under a minute.
export function spokenTime(seconds) {
  const hundredths = Math.round(seconds * 100);
  const minutes = Math.floor(hundredths / 6000);
  const rest = ((hundredths - minutes * 6000) / 100).toFixed(2);
  return minutes > 0 ? minutes + " " + rest.padStart(5, "0") : rest;
}

const plural = (n, word) => n + " " + word + (n === 1 ? "" : "s");

// Each time the player comes to the sector before a yellow one, or a yellow comes out ahead.
function yellowAhead(state) {
  const sector = state.yellowAhead;
  return sector === null ? null : { key: state.lap + "/" + sector, words: "Yellow in sector " + sector };
}

// At each of fuelCallLaps as the tank runs down; a tank filled again is called afresh.
function fuelLeft(state, memory) {
  const left = state.fuelLapsLeft;
  if (left === null) return null;
  memory.tank ??= 1;
  if (left > refilledAbove) {
    if (memory.low) memory.tank += 1;
    memory.low = false;
    return null;
  }
  const laps = fuelCallLaps.filter((n) => left <= n).at(-1);
  if (laps === undefined) return null;
  memory.low = true;
  return { key: memory.tank + "/" + laps, words: "Fuel for " + plural(laps, "lap") };
}

// The newest clean lap, when it beat every clean lap of the session before it.
function newBest(state, memory) {
  if (memory.changes !== state.lapChanges) {
    memory.changes = state.lapChanges;
    memory.event = null;
    let best = Infinity, last = null, beaten = false;
    for (const lap of state.laps) {
      if (!lap.clean) continue;
      const time = lap.simulatorTime ?? lap.time;
      beaten = last !== null && time < best;
      best = Math.min(best, time);
      last = lap;
    }
    if (beaten) memory.event = { key: last.car + "/" + last.number,
                                 words: "Personal best, " + spokenTime(last.simulatorTime ?? last.time) };
  }
  return memory.event;
}

// Said within the minute after each mark: a page opened later, or a car in the pits then,
// hears no stale count.
function minutesLeft(state) {
  const left = state.timeLeft;
  if (left === null || !(left > 0)) return null;
  const minutes = minutesCalled.find((m) => left <= m * 60 && left > (m - 1) * 60);
  return minutes === undefined ? null : { key: minutes, words: plural(minutes, "minute") + " left" };
}

// On the last lap the fuel reaches with the margin kept (race/pit_wall.mjs), until the car stops.
function boxThisLap(state) {
  return state.boxThisLap ? { key: state.lap, words: "Box this lap" } : null;
}

export const callList = [
  { name: "yellow", event: yellowAhead },
  { name: "fuel", event: fuelLeft },
  { name: "best", event: newBest },
  { name: "time", event: minutesLeft },
  { name: "box", event: boxThisLap },
];

export function createCalls(list = callList) {
  let laps = null;
  let memories = [];
  let said = new Set();

  function take(state) {
    const fresh = state.laps !== laps;
    if (fresh) {
      laps = state.laps;
      memories = list.map(() => ({}));
      said = new Set();
    }
    const heard = fresh && state.laps.length > 0;
    const due = [];
    list.forEach((call, i) => {
      const event = call.event(state, memories[i]);
      if (!event) return;
      const id = call.name + ":" + event.key;
      if (said.has(id) || (state.pit && !heard)) return;
      said.add(id);
      if (!heard) due.push({ name: call.name, words: event.words });
    });
    return due;
  }

  return { take };
}
