#include "kinds.h"

#include <cstring>

namespace {

// The tags as bit patterns: 0.0 must be all zero bytes, not -0.0.
constexpr uint32_t pluginTag = 0x43990000;    // 306.0, bytes 00 00 99 43
constexpr uint32_t linkTestTag = 0x461C3C00;  // 9999.0, bytes 00 3C 1C 46
constexpr uint32_t noTag = 0;

}  // namespace

DatagramKind ClassifyDatagram(const uint8_t* bytes, size_t length) {
    bool recordSized = length == recordLength || length == extendedLength;
    bool linkTestSized = length == linkTestLength || length == extendedLength;
    if (!recordSized && !linkTestSized) return DatagramKind::WrongLength;
    uint32_t tag;
    std::memcpy(&tag, bytes, sizeof tag);
    switch (tag) {
        case pluginTag:
            return recordSized ? DatagramKind::PlugIn : DatagramKind::WrongLength;
        case noTag:
            return recordSized ? DatagramKind::BeforeFirstUpdate : DatagramKind::WrongLength;
        case linkTestTag:
            return linkTestSized ? DatagramKind::LinkTest : DatagramKind::WrongLength;
        default:
            return DatagramKind::WrongTag;
    }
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
