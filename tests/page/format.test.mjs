// Numbers kept to the room their cell was sized for: the decimals give way as a value grows,
// never the width.
import assert from "node:assert/strict";
import test from "node:test";
import { pageModule } from "./stream.mjs";

const { fitted, dash } = await import(pageModule("format.mjs"));

test("a number keeps to its width as it grows, its sign and rounding as the cell shows them", () => {
  const cases = [
    // value, digits, width, signed, shown
    [1.234, 2, 6, true, "+1.23"],
    [-1.234, 2, 6, true, "-1.23"],
    [0.004, 2, 6, true, "0.00"],
    [-0.004, 2, 6, true, "0.00"],
    [99.99, 2, 6, true, "+99.99"],
    [99.996, 2, 6, true, "+100.0"],
    [120.43, 2, 6, true, "+120.4"],
    [-120.46, 2, 6, true, "-120.5"],
    [1234.5, 2, 6, true, "+1235"],
    [-9999.4, 2, 6, true, "-9999"],
    [12345, 2, 6, true, "+9999"],
    [-123456, 2, 6, true, "-9999"],
    [999.9, 1, 5, false, "999.9"],
    [1000.04, 1, 5, false, "1000"],
    [123456, 1, 5, false, "9999"],
    [7, 0, 3, false, "7"],
    [12345, 0, 3, false, "999"],
    [NaN, 2, 6, true, dash],
    [Infinity, 1, 5, false, dash],
  ];
  for (const [value, digits, width, signed, shown] of cases) {
    const text = fitted(value, digits, width, signed);
    assert.equal(text, shown, `${value} in ${width}`);
    // Never wider than the widest value the cell was sized for: without a point, a character
    // less (a digit is wider than the point).
    assert.ok(text.length <= (text.includes(".") || digits === 0 ? width : width - 1), text);
  }
});
