// Where /live's datagrams come from, as the bridge says at /source.json: live, a replay of a
// recording at a speed, or a rig through the broker. Each message's arrival time on the race's
// own clock comes from here. Live that is the page's own clock. In a replay it is the
// recording's pace: the n-th datagram `period` seconds after the one before, as the recording
// had them on average. The replay's speed alone would not do: scaled by it, the page's own
// jitter in taking messages (and the stops of a replay waiting for a slow page) would look to
// the race model like a car that jumps, where live it saw none. Through the broker it is the
// rig's own time of each datagram's arrival there, which the bridge sends in a text message
// just before the datagram (moved onto the page's clock at the first), for the same reason:
// the broker's jitter and a reconnect's burst never move the car. The same messages say how
// the bridge's link to the broker stands (brokerLink). A page opened late is given the race so
// far first, in batches (history_batch.mjs) whose datagrams carry their rig times themselves.
//
//   import { sourceReady, raceClock, takeNote, brokerLink } from "./source.mjs";
//   const source = await sourceReady;   // { source: "live" }, { source: "replay", speed, period, file }
//                                       // or { source: "broker", rig }
//   takeNote(text)                      // each text message of /live
//   raceClock(performance.now())        // ms on the race's clock, once for each datagram
//   rigClock(rigMs, performance.now())  // the same for a datagram that brings its rig time

let period = 0;  // ms between datagrams in a replay; 0 live
let origin = null;
let taken = 0;
let dated = null;      // the rig's Unix ms of the next datagram, from its note
let rigToPage = null;  // page ms minus rig ms, from the first dated datagram

// The newest link note, and the rig's time of the newest datagram.
export const brokerLink = { link: null, since: null, reason: "", lastArrival: null };

export const sourceReady = fetch("source.json")
  .then((answer) => answer.json())
  .catch(() => ({ source: "live" }))
  .then((source) => {
    if (source.source === "replay" && source.period > 0) period = source.period * 1000;
    return source;
  });

export function takeNote(text) {
  let note;
  try {
    note = JSON.parse(text);
  } catch (e) {
    return;
  }
  if (Number.isFinite(note.arrival)) dated = note.arrival;
  if (typeof note.link === "string") {
    brokerLink.link = note.link;
    brokerLink.since = Number.isFinite(note.since) ? note.since : null;
    brokerLink.reason = typeof note.reason === "string" ? note.reason : "";
  }
}

// The arrival time (ms) of the message that arrived at `nowMs` on the page's steady clock.
export function raceClock(nowMs) {
  if (dated !== null) {
    const rig = dated;
    dated = null;
    return rigClock(rig, nowMs);
  }
  if (origin === null) origin = nowMs;
  return period > 0 ? origin + period * taken++ : nowMs;
}

export function rigClock(rigMs, nowMs) {
  brokerLink.lastArrival = rigMs;
  if (rigToPage === null) rigToPage = nowMs - rigMs;
  return rigMs + rigToPage;
}
