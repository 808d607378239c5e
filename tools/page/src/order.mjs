// The running order: place, car, gap to the car ahead and best lap, the player's row kept in
// view. Rebuilt only when one of its lines changed. Each cell is a value shown, named in its
// data-field (order.place, order.car, order.gap, order.best).
import { $, setAttr, setText } from "./dom.mjs";
import { playerEntry } from "./full_view.mjs";
import * as F from "./format.mjs";

const columns = ["order.place", "order.car", "order.gap", "order.best"];
const orderRows = [];
let orderKey = "";

export function renderOrder(r) {
  const cars = Math.min(r.vehicleCount, r.place.length);
  const order = [];
  for (let i = 0; i < cars; ++i) if (r.place[i] > 0) order.push(i);
  order.sort((a, b) => r.place[a] - r.place[b] || a - b);
  const player = playerEntry(r);
  const lines = order.map((i, row) => [i, r.place[i], row === 0 ? F.dash : F.gap(r.timeBehindNext[i]),
                                        F.laptime(r.bestLapTime[i] / 100)]);
  const key = player + "|" + lines.join(";");
  if (key === orderKey) return;
  orderKey = key;
  const body = $("order-rows");
  while (orderRows.length < lines.length) {
    const tr = document.createElement("tr");
    for (const field of columns) {
      const td = document.createElement("td");
      td.dataset.field = field;
      tr.appendChild(td);
    }
    orderRows.push(tr);
  }
  lines.forEach(([car, place, gap, best], row) => {
    const tr = orderRows[row];
    setAttr(tr, "data-car", String(car));
    setAttr(tr, "data-place", String(place));
    tr.classList.toggle("player", car === player);
    const cells = tr.children;
    setText(cells[0], String(place));
    setText(cells[1], "#" + car);
    setText(cells[2], gap);
    setText(cells[3], best);
    if (tr.parentNode !== body || body.children[row] !== tr) body.insertBefore(tr, body.children[row] || null);
  });
  while (body.children.length > lines.length) body.lastChild.remove();
  keepPlayerInView();
}

function keepPlayerInView() {
  const row = document.querySelector("#order-rows tr.player");
  if (!row) return;
  const box = $("order-scroll");
  const top = row.offsetTop;
  const bottom = top + row.offsetHeight;
  if (top < box.scrollTop || bottom > box.scrollTop + box.clientHeight)
    box.scrollTop = Math.max(0, top - (box.clientHeight - row.offsetHeight) / 2);
}

export function startOrder() {
  new ResizeObserver(keepPlayerInView).observe($("order-scroll"));
}
