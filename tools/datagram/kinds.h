#pragma once
// What a received datagram is. The plug-in sends its record (extendedLength bytes with the
// extended length), tagged pluginSourceTag once the first telemetry update has run and 0.0
// before; the link test tool sends linkTestLength bytes (or extendedLength) tagged
// linkTestSourceTag. Anything else is malformed: it is counted and shown, and never decoded.
// The lengths and tags are the plug-in's and the link test's own (record/datagrams.h).
#include <cstddef>
#include <cstdint>

#include "record/datagrams.h"

enum class DatagramKind : uint8_t { PlugIn, BeforeFirstUpdate, LinkTest, WrongLength, WrongTag };
constexpr int datagramKinds = 5;

DatagramKind ClassifyDatagram(const uint8_t* bytes, size_t length);

// "plug-in", "before first update", "link test", "wrong length", "wrong tag".
const char* DatagramKindName(DatagramKind kind);

// True for the kinds that carry a record to decode (the plug-in's, either tag).
bool CarriesRecord(DatagramKind kind);

// True for the plug-in's record (either tag) and the link test's datagram: everything but the
// malformed kinds.
bool WellFormed(DatagramKind kind);
