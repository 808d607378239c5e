// The lap history: one row per lap (time, sectors, fuel used, marks), the best marked, a box to
// choose the lap for the overlay, a link to its CSV and, for a lap of this session, a button
// that keeps it to race against later. Rebuilt whole when the laps change.
// Each figure is also the data-value of its cell (the number, empty while unknown).
import { dash, laptime } from "./format.mjs";

function cell(row, field, value, text) {
  const td = document.createElement("td");
  td.dataset.field = field;
  td.dataset.value = Number.isFinite(value) ? String(value) : "";
  td.textContent = text;
  row.appendChild(td);
  return td;
}

// `rows`: [{ lap, label, best, chosen, kept }] (kept: undefined for a lap that cannot be kept);
// `onChoose(key, on)`, `onCsv(key)`, `onKeep(key)`.
export function renderLapTable(body, rows, onChoose, onCsv, onKeep) {
  const fragment = document.createDocumentFragment();
  for (const { key, label, lap, best, chosen, kept } of rows) {
    const tr = document.createElement("tr");
    tr.dataset.lap = key;
    tr.classList.toggle("best", best);
    const pick = document.createElement("td");
    const box = document.createElement("input");
    box.type = "checkbox";
    box.checked = chosen;
    box.title = "lay over the others";
    box.addEventListener("change", () => onChoose(key, box.checked));
    pick.appendChild(box);
    tr.appendChild(pick);
    const th = document.createElement("th");
    th.textContent = label;
    tr.appendChild(th);
    cell(tr, "time", lap.time, laptime(lap.time));
    lap.sectors.forEach((s, i) => cell(tr, "s" + (i + 1), s, laptime(s)));
    cell(tr, "fuel", lap.fuelUsed, Number.isFinite(lap.fuelUsed) ? lap.fuelUsed.toFixed(2) : dash);
    const marks = cell(tr, "marks", NaN, lap.marks.join(" "));
    marks.dataset.value = lap.marks.join(" ");
    const csv = document.createElement("td");
    const link = document.createElement("button");
    link.type = "button";
    link.textContent = "CSV";
    link.addEventListener("click", () => onCsv(key));
    csv.appendChild(link);
    tr.appendChild(csv);
    const keep = document.createElement("td");
    if (kept !== undefined) {
      const button = document.createElement("button");
      button.type = "button";
      button.dataset.kept = kept ? "1" : "0";
      button.textContent = kept ? "Kept" : "Keep";
      button.title = kept ? "let it go" : "keep it to race against later";
      button.addEventListener("click", () => onKeep(key));
      keep.appendChild(button);
    }
    tr.appendChild(keep);
    fragment.appendChild(tr);
  }
  body.replaceChildren(fragment);
}
