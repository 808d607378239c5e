// Writing the page: only what changed (at 40 records a second most values repeat), styles only
// through the CSSOM (the bridge's content security policy refuses inline style attributes).
export const $ = (id) => document.getElementById(id);

export function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

export function setAttr(element, name, value) {
  if (element.getAttribute(name) !== value) element.setAttribute(name, value);
}

export function setStyle(element, property, value) {
  if (element.dataset[property] !== value) {
    element.dataset[property] = value;
    element.style[property] = value;
  }
}

export function setWidth(element, share) {
  setStyle(element, "width", (Math.min(1, Math.max(0, share)) * 100).toFixed(1) + "%");
}

// Every element showing a value, by the value's name (data-field); a value may show in several
// views at once.
const fields = new Map();
export function collectFields(root = document) {
  fields.clear();
  for (const element of root.querySelectorAll("[data-field]")) {
    const name = element.dataset.field;
    if (!fields.has(name)) fields.set(name, []);
    fields.get(name).push(element);
  }
}

export function show(name, text) {
  for (const element of fields.get(name) || []) setText(element, text);
}

// A derived value: the text the driver reads, and the number itself in data-value (empty while
// it is unknown) for scripts.
export function showValue(name, text, number) {
  const value = number === null || number === undefined || !Number.isFinite(number) ? "" : String(number);
  for (const element of fields.get(name) || []) {
    setText(element, text);
    setAttr(element, "data-value", value);
  }
}
