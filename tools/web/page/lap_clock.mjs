// Where the player is on the lap at each record: the lap number, the distance into it and the
// session time, which scoring gives only a few times a second (sessionTime, and the lap distance
// truncated to the metre). Between scoring updates the clock runs on with the arrival clock and
// the distance with the path the positions trace; each scoring update snaps both back. The lap
// number and the session time of its start come with every telemetry update, so a lap begins
// exactly where the simulator says, not at the next scoring update.
//
// Pure: fed decoded records with the time each arrived (seconds, at the replay's pace in a
// replay); no DOM, no timers.

// The longest a record may still carry the old lap's distance after the line.
const staleSeconds = 10;

export function createLapClock() {
  let scoringTime = NaN;   // sessionTime of the last scoring update
  let scoringArrival = 0;  // when that update arrived
  let lap = null;
  let distance = 0;
  let lastX = NaN;
  let lastZ = NaN;

  // One record: { lap, distance (m into the lap), time (s into the lap), clock (session s) },
  // or null while the record holds no lap (before the simulator's first scoring update).
  function add(r, arrival) {
    const lapLength = r.lapLength;
    if (!(lapLength > 0)) return null;
    const scoring = r.sessionTime !== scoringTime;
    if (scoring) {
      scoringTime = r.sessionTime;
      scoringArrival = arrival;
    }
    const clock = scoringTime + (arrival - scoringArrival);
    const [x, , z] = r.position;
    const moved = Number.isFinite(lastX) ? Math.hypot(x - lastX, z - lastZ) : 0;
    lastX = x;
    lastZ = z;
    const time = clock - r.lapStartTime;
    if (r.lapNumber !== lap) {
      const startedHere = lap !== null && r.lapNumber === lap + 1;
      lap = r.lapNumber;
      // Only what was driven since the line counts: the lap began `time` seconds ago.
      distance = startedHere ? Math.min(moved, speedOf(r) * Math.max(0, time)) : NaN;
    } else {
      distance += moved;
    }
    const player = r.playerIndex;
    if (scoring && player < r.lapDistance.length) {
      const scored = wrap(r.lapDistance[player], lapLength) + 0.5;  // truncated to the metre
      // Past half the lap a moment after the line, where the distance driven since says the
      // car is near the start: the old lap's end, still in the record for a moment.
      const stale = r.lapNumber >= 1 && scored > lapLength / 2 && time < staleSeconds &&
                    !(distance >= lapLength / 4);
      if (!stale) distance = scored;
    }
    if (!Number.isFinite(distance)) return null;
    return { lap, distance, time, clock };
  }

  return { add };
}

export function speedOf(r) {
  const [x, y, z] = r.localVelocity;
  return Math.hypot(x, y, z);
}

function wrap(value, length) {
  const d = value % length;
  return d < 0 ? d + length : d;
}
