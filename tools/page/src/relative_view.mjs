// The relative as the page shows it: the race model's rows (race/relative.mjs) in seven fixed
// slots, the three cars ahead on track above your row (slot 4) and the three behind below it, so
// your row never moves. Each row: place, car, "+lap" or "-lap" when the car is a lap or more up
// or down on you (nothing on your lap or while it is not known), the gap on track in seconds
// (+ ahead). Its own view, "relative", shows it alone and large, for a phone by the wheel; the
// Full view holds it too.
//
// For scripts: each cell's data-field is relative.SLOT.place, .car, .laps or .gap (SLOT 1 to 7
// from the top), its number in data-value (empty while unknown or where no car is: laps 1, -1 or
// 0); the panel's data-time is the session time of the scoring update the rows come from.
import { $, setAttr, setText } from "./dom.mjs";
import * as F from "./format.mjs";
import { onRedraw, subscribe } from "./updates.mjs";
import { addView } from "./views.mjs";

const slotCount = 7, playerSlot = 4;
const columns = ["place", "car", "laps", "gap"];
const lapWords = { 1: "+lap", "-1": "-lap" };

const panel = $("relative");
const slots = [];
let shown = null;

function makeSlots() {
  const body = $("relative-rows");
  for (let slot = 1; slot <= slotCount; ++slot) {
    const tr = document.createElement("tr");
    const cells = columns.map((column) => {
      const td = document.createElement("td");
      td.dataset.field = "relative." + slot + "." + column;
      td.dataset.value = "";
      return tr.appendChild(td);
    });
    tr.classList.toggle("player", slot === playerSlot);
    body.appendChild(tr);
    slots.push({ tr, cells });
  }
}

function value(cell, text, number) {
  setText(cell, text);
  setAttr(cell, "data-value", number === null || number === undefined ? "" : String(number));
}

function gapText(seconds) {
  if (seconds === null) return F.dash;
  const text = F.fixed(seconds, 1);
  return seconds > 0 && text !== F.fixed(0, 1) ? "+" + text : text;
}

function showSlot({ tr, cells }, row) {
  setAttr(tr, "data-car", row ? String(row.car) : "");
  setAttr(tr, "data-laps", row && row.lapsUpDown ? String(row.lapsUpDown) : "");
  if (!row) {
    for (const cell of cells) value(cell, "", null);
    return;
  }
  const [place, car, laps, gap] = cells;
  value(place, String(row.place), row.place);
  value(car, row.name, row.car);
  value(laps, lapWords[row.lapsUpDown] ?? "", row.lapsUpDown);
  if (row.isPlayer) value(gap, "", null);
  else value(gap, gapText(row.gapSeconds), row.gapSeconds);
}

// Rebuilt only when the model has scored another update.
function render(record, race) {
  const relative = race.relative;
  if (!relative || relative === shown) return;
  shown = relative;
  setAttr(panel, "data-time", relative.time === null ? "" : String(relative.time));
  const me = relative.rows.findIndex((row) => row.isPlayer);
  slots.forEach((slot, i) => {
    const row = me < 0 ? null : relative.rows[me + i + 1 - playerSlot];
    showSlot(slot, row ?? null);
  });
}

makeSlots();
addView({ name: "relative", label: "Relative", panels: [panel] });
subscribe(render);
onRedraw(render);
