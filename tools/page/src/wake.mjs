// Keeping the screen on while live data shows. The Wake Lock API needs a secure context, which
// a tablet on the LAN over plain HTTP is not; there NoSleep.js plays a silent video instead,
// which a browser allows only from a tap.
import { $, setAttr, setText } from "./dom.mjs";

const wake = { want: false, lock: null, noSleep: null, requesting: false };

function setWake(state, hint) {
  setAttr($("wake"), "data-state", state);
  setText($("wake"), hint || "");
}

export function keepAwake(want) {
  wake.want = want;
  if (want && !wake.lock && !(wake.noSleep && wake.noSleep.isEnabled)) acquireWakeLock();
  if (!want) {
    if (wake.lock) wake.lock.release().catch(() => {});
    wake.lock = null;
    if (wake.noSleep && wake.noSleep.isEnabled) wake.noSleep.disable();
    setWake("off");
  }
}

function acquireWakeLock() {
  if (wake.requesting || document.visibilityState !== "visible") return;
  if (!("wakeLock" in navigator)) {
    // After the first tap the page may play the video again by itself.
    if (wake.noSleep) {
      wake.noSleep.enable().then(() => setWake("held"), () => setWake("tap", "tap to keep the screen on"));
    } else {
      setWake("tap", "tap to keep the screen on");
    }
    return;
  }
  wake.requesting = true;
  navigator.wakeLock.request("screen").then((lock) => {
    wake.requesting = false;
    if (!wake.want) {
      lock.release().catch(() => {});
      return;
    }
    wake.lock = lock;
    setWake("held");
    lock.addEventListener("release", () => {
      if (wake.lock === lock) wake.lock = null;
      if (!wake.lock) setWake("off");
    });
  }).catch(() => {
    wake.requesting = false;
    setWake("tap", "tap to keep the screen on");
  });
}

function tapForNoSleep() {
  if (!wake.want || wake.lock || $("wake").dataset.state !== "tap") return;
  if (!wake.noSleep) wake.noSleep = new NoSleep();
  wake.noSleep.enable().then(() => setWake("held"), () => setWake("tap", "tap to keep the screen on"));
}

export function startWake() {
  document.addEventListener("pointerdown", tapForNoSleep);
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible" && wake.want) acquireWakeLock();
  });
}
