// Where /live's datagrams come from, as the bridge says at /source.json: live, or a replay of a
// recording at a speed. The page's arrival clock runs at that speed, so that the race model,
// the trace and the laps see a replay's records as far apart as the race had them.
//
//   import { sourceReady, raceClock } from "./source.mjs";
//   const source = await sourceReady;   // { source: "live" } or { source: "replay", speed, file }
//   raceClock(performance.now())        // ms on the race's pace (the same number when live)

let speed = 1;
let origin = null;

export const sourceReady = fetch("source.json")
  .then((answer) => answer.json())
  .catch(() => ({ source: "live" }))
  .then((source) => {
    if (source.source === "replay" && source.speed > 0) speed = source.speed;
    return source;
  });

// A moment of the page's steady clock (ms) on the race's own pace: from the first moment asked
// for on, time runs `speed` times faster.
export function raceClock(nowMs) {
  if (origin === null) origin = nowMs;
  return origin + (nowMs - origin) * speed;
}
