// What only tests and benches use, in one place. window.corvantis: the message counts, the
// unit settings, the race model's state, and feed(buffer, arrivedMs), which takes a datagram
// exactly as a WebSocket message would. With ?probe=FIELD the page keeps, for each record, that
// field's value and when the record arrived and when it was shown (ms since the epoch), for
// latency measurements.
const probeField = new URLSearchParams(location.search).get("probe");
const probe = [];

export function probeRecord(record, arrived) {
  if (probeField !== null && probe.length < 200000)
    probe.push([record[probeField], performance.timeOrigin + arrived, performance.timeOrigin + performance.now()]);
}

export function exposeHooks({ stats, settings, model, feed }) {
  window.corvantis = { stats, probe, settings, feed, get race() { return model.state; } };
}
