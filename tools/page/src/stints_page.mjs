// The stints in the Laps view (and the full one): the race model's stints of the session under
// way, drawn when they change and again when the temperature unit does, and saved as CSV by
// the panel's button. What the browser kept of the session shows at once, as the laps do.
import { keptRace } from "./race_keeper.mjs";
import { stintsOf } from "./race/stints.mjs";
import { temperatureUnits } from "./format.mjs";
import { storedChoice } from "./settings.mjs";
import { stintCsv, stintCsvName } from "./stint_csv.mjs";
import { renderStints } from "./stint_view.mjs";
import { onRedraw, subscribe } from "./updates.mjs";

const $ = (id) => document.getElementById(id);
let shown = null;    // the stints drawn
let session = null;  // { lapLength, number } they are of

function draw(stints) {
  shown = stints;
  renderStints($("stint-list"), stints, storedChoice("corvantis.temperatureUnit", Object.keys(temperatureUnits)));
  $("stints").dataset.stints = String(stints.length);
}

function saveCsv() {
  if (!shown || !session) return;
  const link = document.createElement("a");
  link.href = URL.createObjectURL(new Blob([stintCsv(shown)], { type: "text/csv" }));
  link.download = stintCsvName(session.lapLength, session.number);
  link.click();
  setTimeout(() => URL.revokeObjectURL(link.href), 1000);
}

$("stints-csv").addEventListener("click", saveCsv);
keptRace.then((kept) => {
  if (!kept || shown) return;
  session = { lapLength: kept.session.lapLength, number: kept.session.number };
  draw(stintsOf(kept.laps));
});
subscribe((r, race) => {
  session = { lapLength: r.lapLength, number: r.sessionNumber };
  if (race.stints !== shown) draw(race.stints);
});
onRedraw((r, race) => draw(race.stints));
