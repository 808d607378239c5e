// The page's record codec: record_codec.mjs over the field table the build generates beside the
// page (record_layout.mjs), so the page decodes exactly what this build's plug-in sends.
//
//   import * as R from "./record.mjs";
//   R.kind(buffer); R.decode(buffer); R.unitOf(name); R.recordSize; R.RECORD_LAYOUT
import { RECORD_LAYOUT } from "./record_layout.mjs";
import { createCodec } from "./record_codec.mjs";

export { RECORD_LAYOUT };
export const { kind, decode, unitOf, recordSize } = createCodec(RECORD_LAYOUT);
