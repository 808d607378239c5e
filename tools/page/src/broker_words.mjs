// What the engineer's page says of its data when it comes from a rig through the broker: whose
// it is, how old the newest datagram is, and how the bridge's link to the broker is, in words.
// Pure: the source line (source_line.mjs) shows it.
//
//   import { brokerWords } from "./broker_words.mjs";
//   brokerWords({ rig, link, since, reason, lastArrival }, Date.now())
//     // { state: "connected" | "quiet" | "lost" | "refused" | "connecting", text }
//
// `link`, `since` (Unix ms) and `reason` are the bridge's newest link note; `lastArrival` the
// rig's Unix ms of the newest datagram's arrival there, null before the first.

// A rig that sent nothing for this long, while the link stands, has stopped sending.
export const quietAfterMs = 3000;

export function ageText(ms) {
  const s = Math.max(0, ms) / 1000;
  if (s < 10) return s.toFixed(1) + " s";
  if (s < 120) return Math.round(s) + " s";
  return Math.round(s / 60) + " min";
}

// The engineer's own time of day, as the clock on the wall shows it.
export function clockText(unixMs) {
  const d = new Date(unixMs);
  return [d.getHours(), d.getMinutes(), d.getSeconds()].map((n) => String(n).padStart(2, "0")).join(":");
}

export function brokerWords({ rig, link, since, reason, lastArrival }, nowMs) {
  const from = "rig " + rig + " through the broker";
  const age = lastArrival === null || lastArrival === undefined ? null : nowMs - lastArrival;
  const last = age === null ? "no datagram yet" : "last datagram " + ageText(age) + " old";
  const why = reason ? ": " + reason : "";
  if (link === "lost")
    return { state: "lost", text: from + " · link to the broker lost since " + clockText(since) + " (" +
             ageText(nowMs - since) + ")" + why + " · " + last };
  if (link === "refused")
    return { state: "refused", text: from + " · the broker refused the link" + why + " · " + last };
  if (link !== "connected") return { state: "connecting", text: from + " · connecting to the broker · " + last };
  if (age !== null && age >= quietAfterMs)
    return { state: "quiet", text: from + " · " + last + ": nothing from the rig since" };
  return { state: "connected", text: from + " · " + last };
}
