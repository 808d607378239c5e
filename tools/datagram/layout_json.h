#pragma once
// The record's field table as JSON, for the readers of the datagram that are not C++ (the
// browser dashboard, the Wireshark dissector, the tests): every offset, size, type and name
// comes from the table, and so from TelemetryRecord itself; the datagram's lengths and tags
// come from the plug-in's and the link test's own definitions.
#include <string>

// False, with `error` naming the field, when a name or unit holds a character that JSON
// would need escaped.
bool RecordLayoutJson(std::string& json, std::string& error);
