#pragma once
// Many datagrams of the race so far in one binary message of /live, for a page opened late:
// under Wine each message written costs a round trip through wineserver, which held such a page
// to about a thousand datagrams a second, two messages each; a batch of them costs one. A page
// tells a batch from a datagram by its first four bytes, "CVB1" (no datagram starts so: a
// datagram's first bytes are a float tag of 306.0, 0.0 or 9999.0). Then, for each datagram, in
// order and little-endian:
//     uint32  its length
//     float64 the rig's Unix time, ms, of its arrival there (as an arrival note gives it)
//     uint32  how many datagrams of the race so far are still to come after it
//     bytes   the datagram, byte for byte
// Platform-free.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

constexpr std::string_view historyBatchMagic = "CVB1";

class HistoryBatch {
public:
    void Add(std::string_view datagram, double arrivalUnixSeconds, uint64_t behind);
    size_t Count() const { return count_; }
    bool Empty() const { return count_ == 0; }
    // The message's bytes; the batch is empty again after it.
    std::vector<unsigned char> Take();

private:
    std::vector<unsigned char> bytes_;
    size_t count_ = 0;
};
