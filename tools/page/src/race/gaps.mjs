// The gaps to the cars one place ahead and one behind, from the scoring's running order, and
// how each changed a lap over the last laps it was the same car.
//
//   import { createGaps } from "./gaps.mjs";
//   const gaps = createGaps();
//   gaps.score(sample, state)      // each scoring update: sets place, gapAhead, gapBehind
//   gaps.atLine(lap, state)        // the first scoring update of a lap: sets the trends
//
// The gap is the scoring's time behind the car ahead (gapSeconds: unsigned past 327.67 s, the
// simulator's unset values as null).
import { gapSeconds } from "../record_codec.mjs";

const trendLaps = 3;

export function createGaps() {
  let last = null;     // { ahead, behind } car indexes of the last update
  const atLines = [];  // { lap, ahead, behind, gapAhead, gapBehind } for the recent laps

  function score(sample, state) {
    state.place = state.gapAhead = state.gapBehind = null;
    last = null;
    const { player, places, cars, gapsHundredths } = sample;
    if (player < 0 || !(places[player] > 0)) return;
    const place = places[player];
    let ahead = -1, behind = -1;
    for (let i = 0; i < cars; ++i) {
      if (places[i] === place - 1) ahead = i;
      else if (places[i] === place + 1) behind = i;
    }
    state.place = place;
    if (place > 1) state.gapAhead = gapSeconds(gapsHundredths[player]);
    if (behind >= 0) state.gapBehind = gapSeconds(gapsHundredths[behind]);
    last = { ahead, behind };
  }

  function trend(key, carKey) {
    const end = atLines.length - 1;
    if (end < 0 || atLines[end][key] === null) return null;
    let first = end;
    while (first > 0 && end - first < trendLaps && atLines[first - 1][carKey] === atLines[end][carKey] &&
           atLines[first - 1][key] !== null && atLines[first - 1].lap === atLines[first].lap - 1) --first;
    if (first === end) return null;
    return (atLines[end][key] - atLines[first][key]) / (atLines[end].lap - atLines[first].lap);
  }

  function atLine(lap, state) {
    if (!last) return false;
    atLines.push({ lap, ahead: last.ahead, behind: last.behind, gapAhead: state.gapAhead, gapBehind: state.gapBehind });
    if (atLines.length > trendLaps + 1) atLines.shift();
    state.gapAheadTrend = trend("gapAhead", "ahead");
    state.gapBehindTrend = trend("gapBehind", "behind");
    return true;
  }

  return { score, atLine };
}
