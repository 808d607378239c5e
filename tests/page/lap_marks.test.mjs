// The race model's marks as the lap history shows them.
import assert from "node:assert/strict";
import test from "node:test";
import { pageModule } from "./stream.mjs";

const { modelMarks, withModelMarks } = await import(pageModule("lap_marks.mjs"));

const none = { outLap: false, joinedMidLap: false, pit: false, refuel: false, yellow: false,
               timeMismatch: false, jumped: false };

test("each of the model's marks has its name, in a fixed order", () => {
  const cases = [
    [{}, []],
    [{ outLap: true }, ["out-lap"]],
    [{ yellow: true, pit: true }, ["pit", "yellow"]],
    [{ joinedMidLap: true, refuel: true, timeMismatch: true, jumped: true }, ["joined", "refuel", "time", "jumped"]],
  ];
  for (const [marks, names] of cases)
    assert.deepEqual(modelMarks({ marks: Object.assign({}, none, marks) }), names, JSON.stringify(marks));
});

test("a lap takes the model's marks once the model has checked it", () => {
  const laps = [1, 2, 3].map((number) => ({ number, marks: ["lost"] }));
  const model = [
    { number: 1, checked: true, marks: Object.assign({}, none, { outLap: true }) },
    { number: 2, checked: true, marks: none },
    { number: 3, checked: false, marks: none },
  ];
  assert.deepEqual(withModelMarks(laps, model).map((lap) => lap.marks), [["out-lap"], [], ["lost"]]);
  assert.deepEqual(laps[0].marks, ["lost"]);  // the session's own laps are left as they were
});
