/*
 * Sorts datagrams by length first and then by the tag in their first four bytes, and answers
 * questions about the resulting kind. A known tag with a length its sender does not use counts as
 * a wrong length, not a wrong tag.
 */
#include "kinds.h"

#include <cstring>

namespace {

// Tags are compared as bit patterns: 0.0 must be all zero bytes, not -0.0.
uint32_t BitsOf(float tag) {
    uint32_t bits;
    std::memcpy(&bits, &tag, sizeof bits);
    return bits;
}

}  // namespace

DatagramKind ClassifyDatagram(const uint8_t* bytes, size_t length) {
    // The extended length belongs to both senders, so both flags can be true and the tag then
    // decides.
    bool recordSized = length == recordLength || length == extendedLength;
    bool linkTestSized = length == linkTestLength || length == extendedLength;
    if (!recordSized && !linkTestSized) return DatagramKind::WrongLength;
    uint32_t tag;
    std::memcpy(&tag, bytes, sizeof tag);
    if (tag == BitsOf(pluginSourceTag))
        return recordSized ? DatagramKind::PlugIn : DatagramKind::WrongLength;
    // A tag of -0.0 has its sign bit set, so it is not zero here and ends as WrongTag.
    if (tag == 0) return recordSized ? DatagramKind::BeforeFirstUpdate : DatagramKind::WrongLength;
    if (tag == BitsOf(linkTestSourceTag))
        return linkTestSized ? DatagramKind::LinkTest : DatagramKind::WrongLength;
    return DatagramKind::WrongTag;
}

const char* DatagramKindName(DatagramKind kind) {
    switch (kind) {
        case DatagramKind::PlugIn: return "plug-in";
        case DatagramKind::BeforeFirstUpdate: return "before first update";
        case DatagramKind::LinkTest: return "link test";
        case DatagramKind::WrongLength: return "wrong length";
        default: return "wrong tag";
    }
}

bool CarriesRecord(DatagramKind kind) {
    return kind == DatagramKind::PlugIn || kind == DatagramKind::BeforeFirstUpdate;
}

bool WellFormed(DatagramKind kind) {
    return kind != DatagramKind::WrongLength && kind != DatagramKind::WrongTag;
}
