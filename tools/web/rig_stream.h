#pragma once
// What a rig's bridge puts on the broker and an engineer's bridge reads back, for any program
// that wants the stream: every datagram the rig's /live gets, byte for byte, as the payload of
// one message on "corvantis.RIG.datagram", with one header,
//     Corvantis-Arrival: 1734612345.678901
// the rig's Unix time, in seconds, of the datagram's arrival at its bridge. The times come
// from the rig's steady clock, set against its wall clock once at the start, so that they step
// exactly as the datagrams came even if the wall clock is corrected meanwhile. Platform-free.
#include <optional>
#include <string>
#include <string_view>

constexpr std::string_view arrivalHeader = "Corvantis-Arrival";
constexpr size_t rigNameLimit = 64;

// Why `name` can't name a rig (letters, digits, '-' and '_', 1 to 64 of them), or empty. The
// name is a token of the subject, so nothing the broker reads as a separator or a wildcard.
std::string RigNameError(std::string_view name);

// "corvantis.RIG.datagram".
std::string RigSubject(std::string_view rig);

// "1734612345.678901": microseconds, as the rig's clock has them.
std::string ArrivalText(double unixSeconds);
// The time of a header's text, or nothing when it is not a plain positive decimal number.
std::optional<double> ParseArrival(std::string_view text);
