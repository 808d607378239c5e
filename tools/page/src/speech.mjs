// The spoken calls (calls.mjs) through the browser's speech synthesis: off until the driver
// turns them on, which this device remembers (settings.mjs). The calls are worked out from
// every record whether or not they are spoken, so turning them on says nothing of before.
// A browser speaks only for a page the user has touched: after a reload with the calls on, the
// button asks for a tap, and the first tap anywhere speaks an empty call to unlock the voice.
import { createCalls } from "./calls.mjs";
import { $, setAttr, setText } from "./dom.mjs";
import { remember, storedChoice } from "./settings.mjs";
import { subscribe } from "./updates.mjs";

const settingKey = "corvantis.calls";
const calls = createCalls();
let on = storedChoice(settingKey, ["off", "on"]) === "on";
let unlocked = false;

const voice = () => (typeof SpeechSynthesisUtterance === "function" ? window.speechSynthesis : null);

function speak(words) {
  const synthesis = voice();
  if (!synthesis) return;
  const utterance = new SpeechSynthesisUtterance(words);
  utterance.lang = "en";
  synthesis.speak(utterance);
}

function show() {
  const button = $("calls");
  const touched = unlocked || !navigator.userActivation || navigator.userActivation.hasBeenActive;
  setAttr(button, "aria-pressed", on ? "true" : "false");
  setText(button, on ? "Calls on" : "Calls off");
  setText($("calls-note"), !voice() ? "this browser cannot speak" : on && !touched ? "tap the page to hear them" : "");
}

function unlock() {
  if (!on || unlocked) return;
  unlocked = true;
  speak("");
  show();
}

$("calls").addEventListener("click", () => {
  on = !on;
  remember(settingKey, on ? "on" : "off");
  unlocked = unlocked || on;
  if (on) speak("Calls on");
  show();
});
document.addEventListener("pointerdown", unlock);
show();

subscribe((record, race) => {
  for (const call of calls.take(race)) if (on) speak(call.words);
});
