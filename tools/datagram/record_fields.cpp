/*
 * Describes each member of TelemetryRecord in one compile-time table and reads datagram bytes
 * through it. The FIELD macro takes name, offset, size, type and shape from the member itself;
 * only the element naming, the always-zero mark and the unit are written by hand. CoversRecord
 * then checks the table against the struct during compilation. At run time a caller walks
 * recordFields up to recordFieldCount, takes the number of elements from ElementCount, and passes
 * each index to ElementName, ElementValue or ElementText, which share one row-by-row numbering.
 */
#include "record_fields.h"

#include "record/host_read.h"

#include <cstdio>
#include <type_traits>

namespace {

// Maps a member's element type to its tag at compile time. The assertion admits six types, so the
// final return can only mean uint8_t; a new type needs a line here, in ElementSize, in
// ElementTypeName and in ElementValue.
template <typename T>
constexpr ElementType TypeOf() {
    static_assert(std::is_same_v<T, float> || std::is_same_v<T, int32_t> ||
                      std::is_same_v<T, int16_t> || std::is_same_v<T, uint16_t> ||
                      std::is_same_v<T, int8_t> || std::is_same_v<T, uint8_t>,
                  "a record field of a type the readers cannot decode");
    if (std::is_same_v<T, float>) return ElementType::Float;
    if (std::is_same_v<T, int32_t>) return ElementType::Int32;
    if (std::is_same_v<T, int16_t>) return ElementType::Int16;
    if (std::is_same_v<T, uint16_t>) return ElementType::UInt16;
    if (std::is_same_v<T, int8_t>) return ElementType::Int8;
    return ElementType::UInt8;
}

// Rows and Columns reduce a member to a two-dimensional shape: a single value is 1 by 1, float[4]
// is 1 row of 4 columns, and float[4][3] is 4 rows of 3. Neither is ever 0, so the divisions by
// them hold.
template <typename T>
constexpr size_t Rows() {
    return std::rank_v<T> == 2 ? std::extent_v<T, 0> : 1;
}

template <typename T>
constexpr size_t Columns() {
    return std::rank_v<T> == 2 ? std::extent_v<T, 1> : std::rank_v<T> == 1 ? std::extent_v<T, 0> : 1;
}

}  // namespace

// Because #member makes the name, renaming a member of the record also renames it in every output
// built from the table. remove_all_extents strips the array bounds, so TypeOf sees float for a
// float[4][3].
#define FIELD(member, names, zero, unit)                                                      \
    {#member, offsetof(TelemetryRecord, member), sizeof(TelemetryRecord::member),             \
     TypeOf<std::remove_all_extents_t<decltype(TelemetryRecord::member)>>(),                  \
     Rows<decltype(TelemetryRecord::member)>(), Columns<decltype(TelemetryRecord::member)>(), \
     ElementNames::names, zero, unit}

// Declared extern in the header, so this constexpr table keeps external linkage.
constexpr RecordField recordFields[] = {
    FIELD(sourceTag, Single, false, ""),
    FIELD(sessionTime, Single, false, "s"),
    FIELD(lapNumber, Single, false, ""),
    FIELD(lapStartTime, Single, false, "s"),
    FIELD(position, Axes, false, "m"),
    FIELD(localVelocity, Axes, false, "m/s"),
    FIELD(localAcceleration, Axes, false, "m/s²"),
    FIELD(yellowFlagState, Single, false, ""),
    FIELD(sectorFlag, Numbered, false, ""),
    FIELD(sessionEndTime, Single, false, "s"),
    FIELD(playerFinishStatus, Single, false, ""),
    FIELD(zeroAfterFinishStatus, Numbered, true, ""),
    FIELD(cloudDarkness, Single, false, "0 to 1"),
    FIELD(rainSeverity, Single, false, "0 to 1"),
    FIELD(ambientTemperature, Single, false, "°C"),
    FIELD(trackTemperature, Single, false, "°C"),
    FIELD(wind, Axes, false, "simulator's units"),
    FIELD(onPathWetness, Single, false, "0 to 1"),
    FIELD(offPathWetness, Single, false, "0 to 1"),
    FIELD(gear, Single, false, ""),
    FIELD(engineRpm, Single, false, "rpm"),
    FIELD(engineWaterTemperature, Single, false, "°C"),
    FIELD(engineOilTemperature, Single, false, "°C"),
    FIELD(clutchRpm, Single, false, "rpm"),
    FIELD(unfilteredThrottle, Single, false, "0 to 1"),
    FIELD(unfilteredBrake, Single, false, "0 to 1"),
    FIELD(unfilteredSteering, Single, false, "−1 to 1"),
    FIELD(unfilteredClutch, Single, false, "0 to 1"),
    FIELD(vehicleCount, Single, false, ""),
    FIELD(sessionNumber, Single, false, ""),
    FIELD(gamePhase, Single, false, ""),
    FIELD(inRealtime, Single, false, ""),
    FIELD(lapLength, Single, false, "m"),
    FIELD(zeroAfterLapLength, Numbered, true, ""),
    FIELD(fuel, Single, false, "litres"),
    FIELD(engineMaxRpm, Single, false, "rpm"),
    FIELD(scheduledStops, Single, false, ""),
    FIELD(overheating, Single, false, ""),
    FIELD(detached, Single, false, ""),
    FIELD(zeroAfterDetached, Single, true, ""),
    FIELD(dentSeverity, Numbered, false, ""),
    FIELD(zeroAfterDents, Single, true, ""),
    FIELD(playerSector, Single, false, ""),
    FIELD(suspensionDeflection, Wheels, false, "m"),
    FIELD(rideHeight, Wheels, false, "m"),
    FIELD(zeroWheels236, Wheels, true, ""),
    FIELD(brakeTemperature, Wheels, false, "°C"),
    FIELD(zeroWheels268, Wheels, true, ""),
    FIELD(wheelRotation, Wheels, false, "rad/s"),
    FIELD(zeroWheels300, Wheels, true, ""),
    FIELD(lateralForce, Wheels, false, "N"),
    FIELD(zeroWheels396, Wheels, true, ""),
    FIELD(tyreLoad, Wheels, false, "N"),
    FIELD(gripFraction, Wheels, false, "0 to 1"),
    FIELD(tyrePressure, Wheels, false, "kPa"),
    FIELD(tyreTemperatureLeft, Wheels, false, "°C"),
    FIELD(tyreTemperatureCentre, Wheels, false, "°C"),
    FIELD(tyreTemperatureRight, Wheels, false, "°C"),
    FIELD(surfaceType, Wheels, false, ""),
    FIELD(tyreFlat, Wheels, false, ""),
    FIELD(wheelDetached, Wheels, false, ""),
    FIELD(zeroWheels520, Wheels, true, ""),
    FIELD(playerBestSector1, Single, false, "s"),
    FIELD(playerBestSector2, Single, false, "s"),
    FIELD(playerBestLapTime, Single, false, "s"),
    FIELD(playerLastSector1, Single, false, "s"),
    FIELD(playerLastSector2, Single, false, "s"),
    FIELD(playerLastLapTime, Single, false, "s"),
    FIELD(playerCurrentSector1, Single, false, "s"),
    FIELD(playerCurrentSector2, Single, false, "s"),
    FIELD(tyreWear, Wheels, false, "0 to 1"),
    FIELD(place, Cars, false, ""),
    FIELD(lapDistance, Cars, false, "m"),
    FIELD(timeBehindNext, Cars, false, "0.01 s"),
    FIELD(bestLapTime, Cars, false, "0.01 s"),
    FIELD(playerIndex, Single, false, ""),
    FIELD(zeroTail, Numbered, true, ""),
};

#undef FIELD

namespace {

// The table lists the fields in the order of the declaration, each starting where the one
// before ends, up to the record's last byte: a field added, dropped or moved in the record and
// not here fails to compile.
constexpr bool CoversRecord() {
    size_t at = 0;
    for (const RecordField& field : recordFields) {
        // Padding inside the record fails this test as well, because the next offset would then
        // lie beyond the running total.
        if (field.offset != at) return false;
        at += field.size;
    }
    return at == sizeof(TelemetryRecord);
}
static_assert(CoversRecord(), "the field table must cover TelemetryRecord field by field");

// Must agree with the types that TypeOf admits: ElementValue steps through an array by this size,
// so a wrong one would read the wrong bytes from the second element on. The default stands for the
// two 8-bit types.
size_t ElementSize(ElementType type) {
    switch (type) {
        case ElementType::Float:
        case ElementType::Int32: return 4;
        case ElementType::Int16:
        case ElementType::UInt16: return 2;
        default: return 1;
    }
}

// The order is the order of the columns in the record: column 0 of a Wheels field is "fl" and
// column 3 is "rr".
const char* const wheelNames[] = {"fl", "fr", "rl", "rr"};
const char* const axisNames[] = {"x", "y", "z"};

}  // namespace

// Counted from the table itself, so adding a FIELD line needs no change here.
const size_t recordFieldCount = sizeof recordFields / sizeof recordFields[0];

const char* ElementTypeName(ElementType type) {
    switch (type) {
        case ElementType::Float: return "float";
        case ElementType::Int32: return "int32";
        case ElementType::Int16: return "int16";
        case ElementType::UInt16: return "uint16";
        case ElementType::Int8: return "int8";
        default: return "uint8";
    }
}

// Writes the type as a C declaration would show it: "float", "float[4]" or "float[4][3]". An array
// with a single element gets no brackets.
std::string FieldTypeText(const RecordField& field) {
    std::string text = ElementTypeName(field.type);
    if (field.rows > 1) text += "[" + std::to_string(field.rows) + "]";
    if (field.rows > 1 || field.columns > 1) text += "[" + std::to_string(field.columns) + "]";
    return text;
}

size_t ElementCount(const RecordField& field) { return field.rows * field.columns; }

// Names one element by its field, then its row if there are several, then its column. In a Wheels
// field of 2 rows and 4 columns, element 5 is row 5 / 4 = 1 and column 5 % 4 = 1, so its name ends
// in "_1_fr".
std::string ElementName(const RecordField& field, size_t element) {
    std::string name = field.name;
    // A field with one element keeps its bare name, whatever its naming scheme.
    if (ElementCount(field) == 1) return name;
    size_t row = element / field.columns, column = element % field.columns;
    if (field.rows > 1) name += "_" + std::to_string(row);
    switch (field.names) {
        case ElementNames::Axes: return name + "_" + axisNames[column % 3];
        case ElementNames::Wheels: return name + "_" + wheelNames[column % 4];
        // Cars and Numbered share this branch: both count from 0, so the first car's place is
        // "place_0".
        default: return name + "_" + std::to_string(column);
    }
}

// Neither the index nor the buffer is checked: element must be below ElementCount(field), and
// bytes must point at the start of the record and reach past the element. A double holds every
// value of these six types exactly, so nothing is lost by returning them all as one type.
double ElementValue(const RecordField& field, size_t element, const uint8_t* bytes) {
    const uint8_t* at = bytes + field.offset + element * ElementSize(field.type);
    switch (field.type) {
        case ElementType::Float: return HostValue<float>(at);
        case ElementType::Int32: return HostValue<int32_t>(at);
        case ElementType::Int16: return HostValue<int16_t>(at);
        case ElementType::UInt16: return HostValue<uint16_t>(at);
        // The cast brings back the sign: byte FF is -1 as an int8 and 255 in the default branch.
        case ElementType::Int8: return static_cast<int8_t>(*at);
        default: return *at;
    }
}

std::string ElementText(const RecordField& field, size_t element, const uint8_t* bytes) {
    char text[32];
    double value = ElementValue(field, element, bytes);
    if (field.type == ElementType::Float) {
        // Nine significant digits give back the very same float.
        std::snprintf(text, sizeof text, "%.9g", value);
    } else {
        // The widest integer here has 32 bits, which a long holds, so the value returns from
        // double unchanged and prints without a decimal point.
        std::snprintf(text, sizeof text, "%ld", static_cast<long>(value));
    }
    return text;
}
