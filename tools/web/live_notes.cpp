/*
 * Builds the two JSON messages by hand: times go through one fixed-point formatter, and the
 * free-text reason through an escaper.
 */
#include "live_notes.h"

#include <cstdio>

namespace {

std::string Milliseconds(double unixSeconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", unixSeconds * 1000);
    return text;
}

// The client's words as a JSON string: quotes and backslashes escaped, control bytes left out.
std::string JsonText(const std::string& words) {
    std::string text = "\"";
    // Taken as unsigned: where char is signed, bytes from 0x80 up would be negative, and the test
    // below would drop every UTF-8 letter outside ASCII.
    for (unsigned char c : words) {
        if (c < 0x20) continue;
        if (c == '"' || c == '\\') text += '\\';
        text += static_cast<char>(c);
    }
    return text + "\"";
}

}  // namespace

std::string ArrivalNote(double unixSeconds) {
    return "{\"arrival\":" + Milliseconds(unixSeconds) + "}";
}

std::string LinkNote(const BrokerLink& link) {
    return std::string("{\"link\":\"") + BrokerLinkName(link.state) + "\",\"since\":" +
           Milliseconds(link.since) + ",\"reason\":" + JsonText(link.reason) + "}";
}
