#pragma once
// The gap to the car ahead as the record carries it: timeBehindNext, the simulator's seconds
// times 100, truncated, in the low 16 bits of an int16 (docs/datagram.md, "Conversions").
#include <cstdint>
#include <optional>

// The gap in seconds, or none where the simulator has set none: its unset values are small and
// negative (-1.0 s reads -100, -0.7 s -69), so -1000 to -1 (-10.00 s to -0.01 s) are taken
// as unset. Below -1000 a gap of more than 327.67 s has wrapped into the sign bit and is read
// unsigned: -25536 (bytes 40 9C) is 400.00 s. A gap of 655.36 s or more wraps once more and
// can't be told from a shorter one (1000 s reads as 344.64 s).
std::optional<double> GapSeconds(int16_t hundredths);
