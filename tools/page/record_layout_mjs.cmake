# cmake -DJSON=record_layout.json -DOUT=record_layout.mjs -P record_layout_mjs.cmake
# The record's field table as an ES module for the page (record.mjs imports it): the JSON text
# as it is, exported by name.
file(READ ${JSON} table)
string(JSON size GET "${table}" recordSize)
file(WRITE ${OUT}
    "// Generated at build time from the record declaration (record_layout.json): ${size} bytes.\n"
    "export const RECORD_LAYOUT = ${table};\n")
