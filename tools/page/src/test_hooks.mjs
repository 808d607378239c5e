// What only tests and benches use, in one place: window.corvantis, made here and nowhere else.
// A module hands its part with exposeHook(name, value), or exposeGetter(name, read) for a value
// read afresh each time. Today: stats (the message counts), settings (the units), feed(buffer,
// arrivedMs) (takes a datagram exactly as a WebSocket message would), redraw() (the views show
// the newest record and race state again, as after a changed setting), race (the race model's
// state), laps ({ session, timings, settled }) and probe. With ?probe=FIELD the page keeps, for
// each record, that field's value and when the record arrived and when it was shown (ms since
// the epoch), for latency measurements. With ?trail it keeps, for each record, what tells it
// from the others (the session time, which steps with scoring only, and where the car is) and
// what the race model made of it (trail: [sessionTime, x, z, delta, fuelPerLap, laps ended]),
// so that two pages can be compared at the same datagram.
const hooks = {};
window.corvantis = hooks;

export function exposeHook(name, value) {
  hooks[name] = value;
}

export function exposeGetter(name, read) {
  Object.defineProperty(hooks, name, { get: read, enumerable: true, configurable: true });
}

const probeField = new URLSearchParams(location.search).get("probe");
const probe = [];
exposeHook("probe", probe);

export function probeRecord(record, arrived) {
  if (probeField !== null && probe.length < 200000)
    probe.push([record[probeField], performance.timeOrigin + arrived, performance.timeOrigin + performance.now()]);
}

const keepTrail = new URLSearchParams(location.search).has("trail");
const trail = [];
exposeHook("trail", trail);

export function trailRace(record, race) {
  if (keepTrail && trail.length < 200000)
    trail.push([record.sessionTime, record.position[0], record.position[2], race.delta, race.fuelPerLap,
                race.laps.length]);
}
