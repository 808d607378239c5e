#pragma once
// What a received datagram is. The plug-in sends its record (extendedSendLength bytes with the
// extended length), tagged pluginSourceTag once the first telemetry update has run and 0.0
// before; the link test tool sends linkTestSendLength bytes (or extendedSendLength) tagged
// testSourceTag. Anything else is malformed: it is counted and shown, and never decoded. The
// lengths and tags are the plug-in's and the link test's own.
#include <cstddef>
#include <cstdint>

#include "linktest/test_datagram.h"
#include "preferences/preferences.h"
#include "record/telemetry_record.h"

enum class DatagramKind : uint8_t { PlugIn, BeforeFirstUpdate, LinkTest, WrongLength, WrongTag };
constexpr int datagramKinds = 5;

constexpr size_t recordLength = sizeof(TelemetryRecord);
constexpr size_t extendedLength = extendedSendLength;
constexpr size_t linkTestLength = linkTestSendLength;

DatagramKind ClassifyDatagram(const uint8_t* bytes, size_t length);

// "plug-in", "before first update", "link test", "wrong length", "wrong tag".
const char* DatagramKindName(DatagramKind kind);

// True for the kinds that carry a record to decode (the plug-in's, either tag).
bool CarriesRecord(DatagramKind kind);

// True for the plug-in's record (either tag) and the link test's datagram: everything but the
// malformed kinds.
bool WellFormed(DatagramKind kind);
