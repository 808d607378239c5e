#pragma once
// What a received datagram is. The plug-in sends its 1172-byte record (1500 bytes with the
// extended length), tagged 306.0 once the first telemetry update has run and 0.0 before; the
// link test tool sends 512 bytes (or 1500) tagged 9999.0. Anything else is malformed: it is
// counted and shown, and never decoded.
#include <cstddef>
#include <cstdint>

enum class DatagramKind : uint8_t { PlugIn, BeforeFirstUpdate, LinkTest, WrongLength, WrongTag };
constexpr int datagramKinds = 5;

constexpr size_t recordLength = 1172;
constexpr size_t extendedLength = 1500;
constexpr size_t linkTestLength = 512;

DatagramKind ClassifyDatagram(const uint8_t* bytes, size_t length);

// "plug-in", "before first update", "link test", "wrong length", "wrong tag".
const char* DatagramKindName(DatagramKind kind);

// True for the kinds that carry a record to decode (the plug-in's, either tag).
bool CarriesRecord(DatagramKind kind);
