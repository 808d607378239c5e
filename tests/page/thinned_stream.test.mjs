// The race model fed a stream thinned to 10 datagrams a second, as a rig's bridge publishes it
// with --nats-hz 10, against the same model fed every datagram: the stream the real plug-in sent,
// driven by the simulated host round a 1000 m track (the page.stream fixture), each datagram at
// its recorded arrival time, as an engineer's page takes it at the rig's. At each datagram the
// thinned stream carries, the delta and the fuel per lap are the full stream's.
import assert from "node:assert/strict";
import test from "node:test";
import { pageModule, recordedStream } from "./stream.mjs";

const { createRaceModel } = await import(pageModule("race_model.mjs"));

const stream = recordedStream();

// The rig's gate (tools/web/uplink_queue.cpp): a slot earned each 1/rate s and kept up to one,
// taken an eighth early, or up to fifteen sixteenths early by a datagram that brings a new
// session time.
function thinned(rate) {
  let slots = 1, at = null, session = null;
  return new Set(stream.filter(({ arrival, r }) => {
    const bringsScoring = r.sessionTime !== session;
    session = r.sessionTime;
    if (at !== null) slots = Math.min(1, slots + (arrival - at) * rate);
    at = arrival;
    if (slots < (bringsScoring ? 0.0625 : 0.875)) return false;
    slots -= 1;
    return true;
  }));
}

test("at 10 a second the delta stays within 0.1 s and the fuel per lap within 1 % of every datagram's", () => {
  const kept = thinned(10);
  // At most 10 a second over the stream's own span (its stalls and bursts included), and most
  // of a quarter of it where the stream ran steadily.
  const span = stream.at(-1).arrival - stream[0].arrival;
  assert.ok(kept.size <= 10 * span + 2 && kept.size > 0.2 * stream.length, kept.size + " of " + stream.length + " in " + span + " s");
  const full = createRaceModel({ fuelMarginLaps: 1 }), thin = createRaceModel({ fuelMarginLaps: 1 });
  const deltas = [];
  let fuels = 0, laps = 0, lapsBefore = 0;
  for (const d of stream) {
    const rig = { ...full.feed(d.r, d.arrival * 1000) };
    if (!kept.has(d)) continue;
    const engineer = thin.feed(d.r, d.arrival * 1000);
    assert.equal(engineer.laps.length, rig.laps.length, d.r.sessionTime);
    // A lap's first datagram here is the only one of the lap so far: its figures come a
    // datagram later than where every datagram comes.
    const first = engineer.laps.length !== lapsBefore;
    lapsBefore = engineer.laps.length;
    if (first) {
      laps += 1;
      continue;
    }
    assert.equal(engineer.delta === null, rig.delta === null, d.r.sessionTime);
    if (rig.delta !== null) {
      deltas.push(Math.abs(engineer.delta - rig.delta));
      assert.ok(deltas.at(-1) <= 0.1, [d.r.sessionTime, engineer.delta, rig.delta].join(" "));
    }
    if (rig.fuelPerLap !== null) {
      fuels += 1;
      assert.ok(Math.abs(engineer.fuelPerLap - rig.fuelPerLap) <= 0.01 * rig.fuelPerLap,
                [d.r.sessionTime, engineer.fuelPerLap, rig.fuelPerLap].join(" "));
    }
  }
  assert.ok(laps >= 2 && deltas.length > 200 && fuels > 50, [laps, deltas.length, fuels].join(" "));
  // And nearly always far closer: the thinned clock runs as the full one.
  deltas.sort((a, b) => a - b);
  assert.ok(deltas[Math.floor(deltas.length * 0.99)] < 0.01, "p99 " + deltas[Math.floor(deltas.length * 0.99)]);
});
