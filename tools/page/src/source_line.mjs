// The source line in the page's bar: on the engineer's page, fed from a rig through the broker,
// where the data comes from, how old it is and how the link is (broker_words.mjs), and the
// "no data" box's hint in the same terms. Live at the rig and in a replay it stays hidden.
import { $, setAttr, setText } from "./dom.mjs";
import { brokerWords } from "./broker_words.mjs";
import { brokerLink } from "./source.mjs";

let hinted = false;

export function showSource(source, nowMs) {
  if (!source || source.source !== "broker") return;
  const words = brokerWords({ rig: source.rig, ...brokerLink }, nowMs);
  const line = $("source-line");
  line.hidden = false;
  setAttr(line, "data-link", words.state);
  setText(line, words.text);
  if (!hinted) {
    hinted = true;
    setText($("nodata").querySelector("small"), "Nothing from rig " + source.rig + " through the broker " +
            "right now: the line at the top says why. At the rig, corvantis_web runs with --nats and --rig " +
            source.rig + ".");
  }
}
