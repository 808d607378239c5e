# cmake -DJSON=record_layout.json -DOUT=record_layout.js -P record_layout_js.cmake
# The record's field table as a script for the page: the JSON text as it is, bound to a name.
file(READ ${JSON} table)
string(JSON size GET "${table}" recordSize)
file(WRITE ${OUT}
    "// Generated at build time from the record declaration (record_layout.json): ${size} bytes.\n"
    "const RECORD_LAYOUT = ${table};\n")
