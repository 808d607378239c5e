// The laps a page on the bridge built live from a recording: the page's race model fed every
// record at its recorded arrival time, as the bridge passed it on. Prints them as JSON.
// Usage: node bench/laps_live.mjs RECORDING BUILD
import { readRecording, recordDecoder } from "../tests/page/stream.mjs";

const [file, build] = process.argv.slice(2);
process.env.CORVANTIS_BUILD = build;
const { createRaceModel } = await import("../tools/page/src/race_model.mjs");
const { markNames } = await import("../tools/page/src/race/laps.mjs");
const R = recordDecoder();
const model = createRaceModel();
for (const d of readRecording(file))
  if (R.kind(d.buffer) === "record") model.feed(R.decode(d.buffer), d.arrival * 1000);
console.log(JSON.stringify(model.state.laps.map((lap) => ({
  number: lap.number, time: lap.simulatorTime ?? lap.time, sectors: lap.sectors, marks: markNames(lap) }))));
