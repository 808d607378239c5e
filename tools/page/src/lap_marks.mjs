// The race model's marks on a lap (race_model.mjs: what keeps it out of the reference and the
// averages) as the lap history shows them, laid over the laps the traces were recorded for.

const labels = [
  ["outLap", "out-lap"], ["joinedMidLap", "joined"], ["pit", "pit"], ["refuel", "refuel"],
  ["yellow", "yellow"], ["timeMismatch", "time"], ["jumped", "jumped"],
];

// The names of a model lap's marks, in a fixed order.
export function modelMarks(modelLap) {
  return labels.filter(([key]) => modelLap.marks[key]).map(([, name]) => name);
}

// The laps with the model's marks where the model has checked the lap; the others keep their
// own until it has.
export function withModelMarks(laps, modelLaps) {
  const byNumber = new Map(modelLaps.map((lap) => [lap.number, lap]));
  return laps.map((lap) => {
    const checked = byNumber.get(lap.number);
    return checked && checked.checked ? Object.assign({}, lap, { marks: modelMarks(checked) }) : lap;
  });
}
