// The warnings panel: what warning_bands.mjs finds outside the user's bands, and the inputs
// that set them (remembered by the browser).
import { $, setAttr } from "./dom.mjs";
import { remember, storedJson } from "./settings.mjs";
import { bandsFrom, outOfBand } from "./warning_bands.mjs";

let bands = null;
let shownKey = "";

function loadBands() {
  bands = bandsFrom(storedJson("corvantis.bands", {}));
}

export function renderWarnings(r, units) {
  const found = outOfBand(r, bands, units);
  const key = found.map((f) => f[1]).join("|");
  if (key === shownKey) return;
  shownKey = key;
  const list = $("alerts");
  list.replaceChildren(...found.map(([name, text]) => {
    const item = document.createElement("li");
    item.dataset.warning = name;
    item.textContent = text;
    return item;
  }));
  setAttr(list, "data-value", String(found.length));
}

export function startWarnings(onChange) {
  loadBands();
  for (const input of document.querySelectorAll("[data-band]")) {
    const [name, end] = input.dataset.band.split(".");
    input.value = String(bands[name][end]);
    input.addEventListener("change", () => {
      const value = Number(input.value);
      if (input.value === "" || !Number.isFinite(value)) {
        input.value = String(bands[name][end]);
        return;
      }
      bands[name][end] = value;
      remember("corvantis.bands", JSON.stringify(bands));
      shownKey = null;
      onChange();
    });
  }
}
