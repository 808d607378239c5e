#pragma once
// Every field of the TelemetryRecord declaration as a table: name, offset, size and element
// type, all taken from the declaration itself (offsetof, sizeof, decltype), so the listener's
// decoding, its CSV columns and its --layout listing, and through the generated JSON the page
// and the dissector, follow the plug-in's record and cannot drift from it. A compile-time
// check makes sure the table covers the record byte for byte.
#include <cstddef>
#include <cstdint>
#include <string>

#include "record/telemetry_record.h"

enum class ElementType : uint8_t { Float, Int32, Int16, UInt16, Int8, UInt8 };

// How the elements of an array field are named in CSV columns.
enum class ElementNames : uint8_t { Single, Axes, Wheels, Cars, Numbered };

struct RecordField {
    const char* name;
    size_t offset;
    size_t size;
    ElementType type;
    size_t rows, columns;  // array extents: 1 x 1 for a single value, 1 x n, or rows x n
    ElementNames names;
    bool alwaysZero;  // no update writes anything else there
    const char* unit;  // as the datagram guide gives it; "" for codes, counts and flags
};

extern const RecordField recordFields[];
extern const size_t recordFieldCount;

const char* ElementTypeName(ElementType type);

// "float", "float[4]", "float[5][4]".
std::string FieldTypeText(const RecordField& field);

size_t ElementCount(const RecordField& field);

// Column name of one element: "tyrePressure_fl", "place_12", "position_x".
std::string ElementName(const RecordField& field, size_t element);

// One element of the field read from the datagram bytes (at least 1172 of them), as text: a
// float with nine significant digits, enough to read back the very same float; integers in
// decimal.
std::string ElementText(const RecordField& field, size_t element, const uint8_t* bytes);

// One element as a number, for the dashboard's arithmetic.
double ElementValue(const RecordField& field, size_t element, const uint8_t* bytes);
