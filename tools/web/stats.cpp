/*
 * Tallies datagrams by kind and renders the counters as name=value words. CountDatagram raises the
 * total and one byKind slot together, which lets StatsText derive the forwarded figure by
 * subtraction. BrokerStatsText builds a tail that starts with a space, so it can be appended to
 * that line as it is.
 */
#include "stats.h"

void CountDatagram(BridgeStats& stats, DatagramKind kind) {
    ++stats.datagrams;
    // The kind indexes the array unchecked, so its value must lie below datagramKinds.
    ++stats.byKind[static_cast<int>(kind)];
}

std::string StatsText(const BridgeStats& s, size_t openConnections, size_t liveClients) {
    auto kind = [&](DatagramKind k) { return s.byKind[static_cast<int>(k)]; };
    uint64_t malformed = kind(DatagramKind::WrongLength) + kind(DatagramKind::WrongTag);
    std::string text;
    auto add = [&](const char* name, uint64_t value) {
        if (!text.empty()) text += ' ';
        text += name;
        text += '=';
        text += std::to_string(value);
    };
    add("datagrams", s.datagrams);
    // Whatever is not malformed counts as forwarded: 12 datagrams, one of each malformed kind,
    // give 10.
    add("forwarded", s.datagrams - malformed);
    add("wrong_length", kind(DatagramKind::WrongLength));
    add("wrong_tag", kind(DatagramKind::WrongTag));
    add("open", openConnections);
    add("live", liveClients);
    add("live_opened", s.liveOpened);
    add("sent", s.sent);
    add("skipped", s.skipped);
    add("requests", s.requests);
    add("rejected", s.rejected);
    add("refused", s.refused);
    add("dropped", s.dropped);
    add("wrong_host", s.refusedHost);
    add("wrong_origin", s.refusedOrigin);
    add("foreign", s.foreign);
    add("forward_sent", s.forwardSent);
    add("forward_failed", s.forwardFailed);
    return text;
}

std::string BrokerStatsText(const BrokerCounts& counts) {
    std::string text;
    // Without publishing both words are left out, not printed as zeros.
    if (counts.publishes)
        text += " nats_published=" + std::to_string(counts.published) +
                " nats_dropped=" + std::to_string(counts.dropped);
    return text + " nats_reconnects=" + std::to_string(counts.reconnects);
}
