// The race's clock: the session time at which each datagram was sent, worked out from the
// arrival clock and the scoring's session time, which comes only a few times a second and
// reaches the page up to a send period late.
//
//   import { createClock } from "./clock.mjs";
//   const clock = createClock();
//   const { now, newScoring, paused, wentBack } = clock.take(sessionTime, arrived, positionChanged);
//
// `sessionTime` is the record's (null when set aside), `arrived` the arrival time in s on any
// steady clock, `positionChanged` whether the telemetry's position moved since the record
// before. `now` is null until the first scoring update; `wentBack` is true once, on the
// update that confirms a session time gone back (a session started again).
//
// Between scoring updates the clock runs on the arrival clock, offset by the largest (session
// time - arrival) of the recent updates: the one that came soonest. Three things would fool it:
// - a pause: the simulator stops calling the plug-in, which sends its last record again and
//   again. Once the session time has not moved for two scoring intervals and the car's position
//   has not either, the clock stands until the simulator goes on.
// - a burst: datagrams held up on the way (a Wi-Fi stall) arrive together. Each of them is
//   placed one send period after the one before it until the clock has caught up with the
//   arrival clock, as they were sent. The send period is the stream's own, the typical gap
//   between datagrams that did not come in a burst: the plug-in's 25 ms, or 100 ms from a rig
//   that sends the broker 10 a second, whose every gap would otherwise look like a stall.
// - a glitch: one session time far ahead or behind the clock. It is set aside unless the next
//   update goes on from it.
const offsetSamples = 8;
const offsetReset = 0.25;     // s: an update this much behind the clock has restarted it
const intervalSamples = 8;
const defaultInterval = 0.5;  // s between scoring updates until they have been seen
const pauseIntervals = 2;
const glitchIntervals = 3;    // an update further than this from the clock (at least 1 s)
const pluginPeriod = 0.025;   // s between the plug-in's datagrams, until the stream's are seen
const periodSamples = 16;
const burstArrival = 0.005;   // s: datagrams closer than this came together, held up on the way
const longestPeriod = 1;      // s: a longer gap is a stall or a pause, not the stream's pace
const burstPeriods = 3;       // a gap of this many send periods ends in a burst

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[sorted.length >> 1];
};

export function createClock() {
  let offsets = [], offset = null;
  let intervals = [];
  let lastScoring = null;   // the last accepted session time
  let doubtful = null;      // { time, arrived } of an update far from the clock
  let now = null, lastArrived = null, catching = false, movedAt = null, wasPaused = false;
  let gaps = [], sendPeriod = pluginPeriod;

  let interval = () => defaultInterval;

  function accept(time, arrived) {
    if (lastScoring !== null && time > lastScoring) {
      intervals.push(time - lastScoring);
      if (intervals.length > intervalSamples) intervals.shift();
      const typical = median(intervals);
      interval = () => typical;
    }
    lastScoring = time;
    const sample = time - arrived;
    if (offset !== null && sample < offset - offsetReset) offsets = [];
    offsets.push(sample);
    if (offsets.length > offsetSamples) offsets.shift();
    offset = Math.max(...offsets);
  }

  let wentBack = false;

  // True when the update is taken; false when it is no news or set aside.
  function takeScoring(time, arrived) {
    if (time === null || time === lastScoring) return false;
    const far = Math.max(1, glitchIntervals * interval());
    if (now !== null && Math.abs(time - now) > far) {
      const goesOn = doubtful && Math.abs((time - doubtful.time) - (arrived - doubtful.arrived)) < far / 2 &&
                     time !== doubtful.time;
      if (!goesOn) {
        doubtful = { time, arrived };
        return false;
      }
      wentBack = time < lastScoring;
      offsets = [];
      intervals = [];
      interval = () => defaultInterval;
      lastScoring = null;
      now = null;
    }
    doubtful = null;
    accept(time, arrived);
    return true;
  }

  function take(sessionTime, arrived, positionChanged) {
    wentBack = false;
    const newScoring = takeScoring(sessionTime, arrived);
    const gap = lastArrived === null ? 0 : arrived - lastArrived;
    lastArrived = arrived;
    if (gap >= burstArrival && gap <= longestPeriod) {
      gaps.push(gap);
      if (gaps.length > periodSamples) gaps.shift();
      sendPeriod = median(gaps);
    }
    if (offset === null) return { now: null, newScoring, paused: false, wentBack };
    const onArrival = arrived + offset;
    if (gap > burstPeriods * sendPeriod) catching = true;
    else if (gap >= sendPeriod / 2) catching = false;
    let t = catching && now !== null ? Math.min(onArrival, now + sendPeriod) : onArrival;
    if (now !== null && t >= onArrival) catching = false;
    t = Math.max(t, lastScoring);
    if (positionChanged || movedAt === null) movedAt = t;
    const standing = pauseIntervals * interval();
    const paused = t - lastScoring > standing && t - movedAt > standing;
    if (paused) {
      t = Math.max(lastScoring, movedAt) + standing;
    } else if (wasPaused && !newScoring) {
      // The simulator goes on, its telemetry first: from where the clock stood.
      offsets = [now - arrived];
      offset = offsets[0];
      t = movedAt = now;
    }
    wasPaused = paused;
    now = now === null ? t : Math.max(now, t);
    return { now, newScoring, paused, wentBack };
  }

  return { take, interval };
}
