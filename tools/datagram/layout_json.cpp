/*
 * Builds the JSON text by appending strings, with no JSON library. RecordLayoutJson writes the
 * datagram's lengths and tags first, then one object per entry of recordFields in table order.
 * Nothing is escaped on the way, so each field's name and unit must pass Plain before FieldJson
 * puts them between quotes.
 */
#include "layout_json.h"

#include <cstdio>

#include "kinds.h"
#include "record_fields.h"

namespace {

const char* NamesText(ElementNames names) {
    switch (names) {
        case ElementNames::Single: return "single";
        case ElementNames::Axes: return "axes";
        case ElementNames::Wheels: return "wheels";
        case ElementNames::Cars: return "cars";
        default: return "numbered";
    }
}

// Names and units are plain ASCII or UTF-8 text without quotes or backslashes; the check keeps
// it so rather than escaping.
bool Plain(const char* text) {
    // The cast matters where char is signed: the UTF-8 bytes of "°C" would be negative there, and
    // so below 0x20 and refused.
    for (; *text; ++text)
        if (*text == '"' || *text == '\\' || static_cast<unsigned char>(*text) < 0x20) return false;
    return true;
}

// Nine significant digits give back the very same float.
std::string FloatJson(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

// The datagram's lengths and tags, as the listener tells the kinds apart.
std::string DatagramJson() {
    std::string json = "\"recordSize\": " + std::to_string(recordLength);
    json += ", \"extendedSize\": " + std::to_string(extendedLength);
    json += ", \"linkTestSize\": " + std::to_string(linkTestLength);
    json += ", \"pluginTag\": " + FloatJson(pluginSourceTag);
    json += ", \"linkTestTag\": " + FloatJson(linkTestSourceTag);
    return json;
}

std::string FieldJson(const RecordField& field) {
    const size_t count = ElementCount(field);
    std::string json = "{\"name\": \"" + std::string(field.name) + "\"";
    json += ", \"offset\": " + std::to_string(field.offset);
    json += ", \"size\": " + std::to_string(field.size);
    json += ", \"type\": \"" + std::string(ElementTypeName(field.type)) + "\"";
    // field.size covers the whole array: three floats take 12 bytes, and 12 / 3 gives 4 for each
    // element.
    json += ", \"elementSize\": " + std::to_string(field.size / count);
    json += ", \"rows\": " + std::to_string(field.rows);
    json += ", \"columns\": " + std::to_string(field.columns);
    json += ", \"names\": \"" + std::string(NamesText(field.names)) + "\"";
    json += std::string(", \"alwaysZero\": ") + (field.alwaysZero ? "true" : "false");
    json += ", \"unit\": \"" + std::string(field.unit) + "\"";
    json += ", \"elements\": [";
    for (size_t i = 0; i < count; ++i)
        json += (i ? ", \"" : "\"") + ElementName(field, i) + "\"";
    return json + "]}";
}

}  // namespace

bool RecordLayoutJson(std::string& json, std::string& error) {
    json = "{" + DatagramJson() + ",\n \"fields\": [\n";
    for (size_t i = 0; i < recordFieldCount; ++i) {
        const RecordField& field = recordFields[i];
        // Element names need no check of their own, since they are the field's name plus plain
        // suffixes. On failure json is left holding the part built so far.
        if (!Plain(field.name) || !Plain(field.unit)) {
            error = std::string(field.name) + " needs escaping";
            return false;
        }
        // JSON allows no comma after the last item, so only the entries before it get one.
        json += "  " + FieldJson(field) + (i + 1 < recordFieldCount ? ",\n" : "\n");
    }
    json += " ]}\n";
    return true;
}
