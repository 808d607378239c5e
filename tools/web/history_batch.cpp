/*
 * Packs datagrams one after another into a single byte buffer, each behind a fixed 16-byte head (4
 * + 8 + 4), and hands the whole buffer over at once.
 */
#include "history_batch.h"

#include <cstring>

namespace {

template <typename T>
void Append(std::vector<unsigned char>& bytes, T value) {
    unsigned char raw[sizeof value];
    std::memcpy(raw, &value, sizeof value);  // the machine is little-endian, as the page reads
    bytes.insert(bytes.end(), raw, raw + sizeof value);
}

}  // namespace

void HistoryBatch::Add(std::string_view datagram, double arrivalUnixSeconds, uint64_t behind) {
    // Empty bytes mean a new message, so the magic goes in once, before the first datagram after a
    // Take.
    if (bytes_.empty()) bytes_.assign(historyBatchMagic.begin(), historyBatchMagic.end());
    Append(bytes_, static_cast<uint32_t>(datagram.size()));
    Append(bytes_, arrivalUnixSeconds * 1000);
    Append(bytes_, static_cast<uint32_t>(behind > UINT32_MAX ? UINT32_MAX : behind));
    bytes_.insert(bytes_.end(), datagram.begin(), datagram.end());
    ++count_;
}

std::vector<unsigned char> HistoryBatch::Take() {
    std::vector<unsigned char> bytes;
    bytes.swap(bytes_);
    count_ = 0;
    return bytes;
}
