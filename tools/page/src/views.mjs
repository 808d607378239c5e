// The page's views: each a name, a label for the menu and the panels it shows. A panel belongs
// to the views named in its data-views attribute (space-separated); a module adds a view with
// addView({ name, label }) and marks its panels with that name, or passes them as `panels`.
// The view comes from the address (?view=NAME), else from the last one chosen on this device.
import { remember, stored } from "./settings.mjs";

const views = [];
let current = null;  // the view shown, once startViews() has chosen one
let asked = null;  // the view the address names, read once at the start

export function addView({ name, label, panels = [] }) {
  if (views.some((view) => view.name === name)) throw new Error("view " + name + " exists");
  for (const panel of panels) {
    const names = new Set((panel.dataset.views || "").split(/\s+/).filter(Boolean));
    names.add(name);
    panel.dataset.views = [...names].join(" ");
  }
  views.push({ name, label });
  const menu = document.getElementById("view-menu");
  if (menu) {
    const option = document.createElement("option");
    option.value = name;
    option.textContent = label;
    menu.appendChild(option);
  }
  if (current === null) return;
  if (wanted() === name) choose(name, false);
}

function wanted() {
  return asked || stored("corvantis.view", "full");
}

function choose(name, keep = true) {
  if (!views.some((view) => view.name === name)) name = views.length ? views[0].name : name;
  current = name;
  if (keep) remember("corvantis.view", name);
  document.body.dataset.view = name;
  for (const panel of document.querySelectorAll("[data-views]"))
    panel.hidden = !panel.dataset.views.split(/\s+/).includes(name);
  const menu = document.getElementById("view-menu");
  if (menu && menu.value !== name) menu.value = name;
}

export function startViews() {
  const menu = document.getElementById("view-menu");
  menu.addEventListener("change", () => choose(menu.value));
  asked = new URLSearchParams(location.search).get("view");
  // An address that names a view is this device's choice from now on.
  choose(wanted(), asked !== null);
}
