// The stint report: for each stint its laps, the pace of its clean laps and how much of it was
// lost a lap, the fuel, the stop it ended in (its cost, its time in the pit lane and standing,
// the fuel put in) and a table of the four corners' tyres at its start and end. Rebuilt
// whole when the stints change. Each figure is also the data-value of its element, as the model
// holds it (s, litres, °C, kPa, the share worn), empty while unknown; the text is in the
// driver's temperature unit.
import { dash, fixed, laptime, percent, temperature } from "./format.mjs";
import { tyreFigures, wheels } from "./stint_csv.mjs";

function figure(parent, tag, field, value, text) {
  const element = document.createElement(tag);
  element.dataset.field = field;
  element.dataset.value = Number.isFinite(value) ? String(value) : "";
  element.textContent = text;
  parent.appendChild(element);
  return element;
}

function signed(value, digits) {
  if (!Number.isFinite(value)) return dash;
  const text = fixed(value, digits);
  return value > 0 && text !== fixed(0, digits) ? "+" + text : text;
}

const tyreText = {
  left: (v, unit) => temperature(v, unit), centre: (v, unit) => temperature(v, unit),
  right: (v, unit) => temperature(v, unit), pressure: (v) => fixed(v, 1), wear: (v) => percent(v, 1),
};
const tyreHeads = { left: "L", centre: "C", right: "R", pressure: "kPa", wear: "wear %" };

function figureLine() {
  const line = document.createElement("div");
  line.className = "line stint-figures";
  const item = (label, field, value, text, after = "") => {
    const span = document.createElement("span");
    span.append(label + " ");
    figure(span, "b", field, value, text);
    if (after) span.append(" " + after);
    line.appendChild(span);
  };
  return { line, item };
}

const seconds = (value) => (Number.isFinite(value) ? fixed(value, 1) : dash);

function stopLine(stop) {
  const { line, item } = figureLine();
  line.classList.add("stint-stop");
  item("Stop", "stop", stop.cost, seconds(stop.cost), "s");
  item("in the lane", "lane", stop.lane ?? NaN, seconds(stop.lane ?? NaN), "s");
  item("standing", "standing", stop.standing, seconds(stop.standing), "s");
  item("fuel", "added", stop.added, "+" + fixed(stop.added, 1), "l");
  return line;
}

function summaryLine(stint) {
  const { line, item } = figureLine();
  item("Laps", "laps", stint.laps, String(stint.laps));
  item("Clean", "cleanLaps", stint.cleanLaps, String(stint.cleanLaps));
  item("Best", "best", stint.best, laptime(stint.best));
  item("Average", "average", stint.average, laptime(stint.average));
  item("Median", "median", stint.median, laptime(stint.median));
  item("Loss", "paceLoss", stint.paceLoss, signed(stint.paceLoss, 3), "s/lap");
  item("Fuel", "fuelPerLap", stint.fuelPerLap, Number.isFinite(stint.fuelPerLap) ? fixed(stint.fuelPerLap, 2) : dash, "l/lap");
  return line;
}

function tyreTable(stint, unit) {
  const table = document.createElement("table");
  table.className = "stint-tyres";
  const head = table.createTHead().insertRow();
  for (const text of ["", "", ...tyreFigures.map((f) => tyreHeads[f.key])]) {
    const th = document.createElement("th");
    th.textContent = text;
    head.appendChild(th);
  }
  const body = table.createTBody();
  wheels.forEach((wheel, w) => {
    for (const end of ["start", "end"]) {
      const tr = body.insertRow();
      tr.dataset.wheel = wheel;
      tr.dataset.at = end;
      if (end === "start") {
        const th = document.createElement("th");
        th.rowSpan = 2;
        th.textContent = wheel.toUpperCase();
        tr.appendChild(th);
      }
      const th = document.createElement("th");
      th.textContent = end;
      tr.appendChild(th);
      for (const f of tyreFigures) {
        const value = stint[end]?.[f.key][w];
        figure(tr, "td", f.key, value, Number.isFinite(value) ? tyreText[f.key](value, unit) : dash);
      }
    }
  });
  return table;
}

// `stints`: race/stints.mjs's; `unit`: "C" or "F".
export function renderStints(box, stints, unit) {
  const fragment = document.createDocumentFragment();
  for (const stint of stints) {
    const article = document.createElement("article");
    article.className = "stint";
    article.dataset.stint = String(stint.number);
    article.dataset.open = stint.open ? "1" : "0";
    article.dataset.firstLap = String(stint.firstLap);
    article.dataset.lastLap = String(stint.lastLap);
    const title = document.createElement("h3");
    title.textContent = "Stint " + stint.number;
    const laps = document.createElement("small");
    laps.textContent = (stint.firstLap === stint.lastLap ? "lap " + stint.firstLap : "laps " + stint.firstLap + "–" + stint.lastLap) +
      (stint.open ? ", under way" : "");
    title.append(" ", laps);
    article.append(title, summaryLine(stint), tyreTable(stint, unit));
    if (stint.stop) article.appendChild(stopLine(stint.stop));
    fragment.appendChild(article);
  }
  box.replaceChildren(fragment);
}
