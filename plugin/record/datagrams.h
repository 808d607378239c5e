#pragma once
// The two programs' datagrams as they go on the wire, declared once for the plug-in, the link
// test and every reader in tools/: the float tag at offset 0 and the lengths. The plug-in sends
// its record (TelemetryRecord, recordLength bytes), tagged pluginSourceTag once its first
// telemetry update has run and 0.0 before; the link test sends linkTestLength bytes, its tag
// and then zeros. Either sends extendedLength bytes, zeros after its own, when
// Extended_Buffer_Size is "true". No platform header, so that the readers built for the build
// machine take them from here too.
#include <cstdint>

constexpr float pluginSourceTag = 306.0f;     // bytes 00 00 99 43
constexpr float linkTestSourceTag = 9999.0f;  // bytes 00 3C 1C 46
constexpr int32_t recordLength = 1172;        // checked against the record: telemetry_record.h
constexpr int32_t linkTestLength = 512;
constexpr int32_t extendedLength = 1500;
