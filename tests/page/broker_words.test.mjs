// What the engineer's page says of a rig through the broker, at each state of the bridge's link
// and each age of the newest datagram.
import assert from "node:assert/strict";
import test from "node:test";
import { pageModule } from "./stream.mjs";

const { brokerWords, clockText, ageText } = await import(pageModule("broker_words.mjs"));

const now = Date.UTC(2026, 11, 19, 14, 3, 40);
const lostAt = now - 34000;

test("each link state and age, in words", () => {
  const cases = [
    // link, since, reason, last arrival, state, text
    [null, null, "", null, "connecting", "rig r1 through the broker · connecting to the broker · no datagram yet"],
    ["connected", now - 9000, "", null, "connected", "rig r1 through the broker · no datagram yet"],
    ["connected", now - 9000, "", now - 250, "connected", "rig r1 through the broker · last datagram 0.3 s old"],
    ["connected", now - 9000, "", now - 2900, "connected", "rig r1 through the broker · last datagram 2.9 s old"],
    ["connected", now - 9000, "", now - 12400, "quiet",
     "rig r1 through the broker · last datagram 12 s old: nothing from the rig since"],
    ["connected", now - 9000, "", now + 5, "connected", "rig r1 through the broker · last datagram 0.0 s old"],
    ["lost", lostAt, "the server closed the connection", now - 35000, "lost",
     "rig r1 through the broker · link to the broker lost since " + clockText(lostAt) +
     " (34 s): the server closed the connection · last datagram 35 s old"],
    ["lost", now - 600000, "", now - 600100, "lost",
     "rig r1 through the broker · link to the broker lost since " + clockText(now - 600000) +
     " (10 min) · last datagram 10 min old"],
    ["refused", now - 1000, "not authorised (Authorization Violation)", null, "refused",
     "rig r1 through the broker · the broker refused the link: not authorised (Authorization Violation) · no datagram yet"],
  ];
  for (const [link, since, reason, lastArrival, state, text] of cases) {
    assert.deepEqual(brokerWords({ rig: "r1", link, since, reason, lastArrival }, now), { state, text },
                     JSON.stringify([link, lastArrival]));
  }
});

test("the time of day is the engineer's own, and ages round as they grow", () => {
  const local = new Date(2026, 11, 19, 9, 5, 7).getTime();
  assert.equal(clockText(local), "09:05:07");
  assert.deepEqual([0, 99, 9949, 10400, 119400, 150000].map(ageText),
                   ["0.0 s", "0.1 s", "9.9 s", "10 s", "119 s", "3 min"]);
});
