// What the browser remembers for this device: choices in localStorage, which private browsing
// may refuse (the choice then lasts for this visit only).
export function stored(key, fallback) {
  try {
    const value = localStorage.getItem(key);
    return value === null ? fallback : value;
  } catch (e) {
    return fallback;
  }
}

export function remember(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch (e) {
    // refused: kept for this visit only
  }
}

export function storedChoice(key, choices) {
  const value = stored(key, choices[0]);
  return choices.includes(value) ? value : choices[0];
}

export function storedJson(key, fallback) {
  try {
    const value = JSON.parse(stored(key, "null"));
    return value === null ? fallback : value;
  } catch (e) {
    return fallback;
  }
}
