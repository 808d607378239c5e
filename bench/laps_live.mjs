// The laps a page on the bridge built live from a recording: the page's own modules fed every
// record at its recorded arrival time, as the bridge passed it on. Prints them as JSON.
// Usage: node bench/laps_live.mjs RECORDING WEB_ROOT
import { readRecording, recordDecoder } from "../tests/page/stream.mjs";

const [file, webRoot] = process.argv.slice(2);
process.env.CORVANTIS_WEB_ROOT = webRoot;
const { createLapsSession } = await import("../tools/page/src/laps_session.mjs");
const R = recordDecoder(webRoot);
const session = createLapsSession();
for (const d of readRecording(file))
  if (R.kind(d.buffer) === "record") session.add(R.decode(d.buffer), d.arrival);
console.log(JSON.stringify(session.state.laps.map((lap) => ({
  number: lap.number, time: lap.time, sectors: lap.sectors, marks: lap.marks }))));
