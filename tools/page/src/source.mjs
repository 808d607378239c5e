// Where /live's datagrams come from, as the bridge says at /source.json: live, or a replay of a
// recording at a speed. Each message's arrival time on the race's own clock comes from here.
// Live that is the page's own clock. In a replay it is the recording's pace: the n-th datagram
// `period` seconds after the one before, as the recording had them on average. The replay's
// speed alone would not do: scaled by it, the page's own jitter in taking messages (and the
// stops of a replay waiting for a slow page) would look to the race model like a car that
// jumps, where live it saw none.
//
//   import { sourceReady, raceClock } from "./source.mjs";
//   const source = await sourceReady;   // { source: "live" } or { source: "replay", speed, period, file }
//   raceClock(performance.now())        // ms on the race's clock, once for each message

let period = 0;  // ms between datagrams in a replay; 0 live
let origin = null;
let taken = 0;

export const sourceReady = fetch("source.json")
  .then((answer) => answer.json())
  .catch(() => ({ source: "live" }))
  .then((source) => {
    if (source.source === "replay" && source.period > 0) period = source.period * 1000;
    return source;
  });

// The arrival time (ms) of the message that arrived at `nowMs` on the page's steady clock.
export function raceClock(nowMs) {
  if (origin === null) origin = nowMs;
  return period > 0 ? origin + period * taken++ : nowMs;
}
