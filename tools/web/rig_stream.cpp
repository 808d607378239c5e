/*
 * Checks a rig's name, builds its subject from it, and converts arrival times to header text and
 * back. RigSubject does no checking itself, so a name has to pass RigNameError first.
 */
#include "rig_stream.h"

#include <cstdio>
#include <cstdlib>

std::string RigNameError(std::string_view name) {
    if (name.empty()) return "a rig's name can't be empty";
    if (name.size() > rigNameLimit)
        return "a rig's name has at most " + std::to_string(rigNameLimit) + " characters";
    for (char c : name) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
        if (!allowed)
            return "a rig's name holds only letters, digits, '-' and '_': " + std::string(name);
    }
    return "";
}

std::string RigSubject(std::string_view rig) {
    return "corvantis." + std::string(rig) + ".datagram";
}

std::string ArrivalText(double unixSeconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", unixSeconds);
    return text;
}

std::optional<double> ParseArrival(std::string_view text) {
    // Keeps out what strtod would also take: signs, exponents, hex, leading spaces, "inf" and
    // "nan".
    if (text.empty() || text.size() > 24 || text.find_first_not_of("0123456789.") != text.npos)
        return std::nullopt;
    std::string copy(text);
    char* end = nullptr;
    double seconds = std::strtod(copy.c_str(), &end);
    // "1.2.3" passes the character test, but strtod stops after "1.2", short of the end, so it is
    // refused, as is zero.
    if (end != copy.c_str() + copy.size() || !(seconds > 0)) return std::nullopt;
    return seconds;
}
