#pragma once
// Converting host floats to integers from their IEEE-754 bits, with integer arithmetic only.
//
// The updates run on the simulator's thread, whose x87 control word is the simulator's: Direct3D
// leaves it at single precision, and a host may unmask exceptions. x87 arithmetic there would
// round a "double" product to 24 bits (0.29 s times 100 would truncate to 29, not 28) and a NaN
// would raise an exception in the simulator's thread. Integer code depends on no floating-point
// state, touches none and raises nothing, so the results are the same whatever the caller set.
//
// The value converted is the float times a small whole factor, as the exact double product
// would give it: a float has a 24-bit significand and the factors here have at most 7 bits, so
// the product has at most 31 significant bits and is exact in a double, never rounded. Its
// truncation toward zero is therefore the integer part of significand * factor * 2^exponent,
// which a shift of the exact integer product gives.
#include <cstdint>
#include <cstring>

// The bits of the host float stored at `at`, read as an integer so that no floating-point
// register ever holds it (a load into one would quieten a signalling NaN and could trap).
inline uint32_t HostFloatBits(const uint8_t* at) {
    uint32_t bits;
    std::memcpy(&bits, at, sizeof bits);
    return bits;
}

// The float with IEEE-754 bits `bits`, times `factor` (at most 127), truncated toward zero to a
// signed integer of `resultBits` bits (32 or 64). A NaN, an infinity, or a truncated value out
// of that integer's range gives 0.
inline int64_t TruncateScaledFloat(uint32_t bits, uint32_t factor, int resultBits) {
    const uint32_t exponentField = (bits >> 23) & 0xFFu;
    if (exponentField == 0xFFu) return 0;  // NaN or infinity
    const uint32_t fraction = bits & 0x7FFFFFu;
    // Value = significand * 2^shift; subnormals have no implicit bit and the smallest exponent.
    const uint32_t significand = exponentField == 0 ? fraction : fraction | 0x800000u;
    const int shift = (exponentField == 0 ? 1 : static_cast<int>(exponentField)) - 150;
    const uint64_t product = static_cast<uint64_t>(significand * factor);  // < 2^31, exact

    uint64_t magnitude;
    if (shift < 0) {
        magnitude = -shift >= 64 ? 0 : product >> -shift;
    } else {
        // A product that would overflow 64 bits is far beyond every range below.
        if (shift >= 64 || product > (UINT64_MAX >> shift)) return 0;
        magnitude = product << shift;
    }
    const bool negative = (bits >> 31) != 0;
    const uint64_t limit = static_cast<uint64_t>(1) << (resultBits - 1);
    if (negative ? magnitude > limit : magnitude >= limit) return 0;
    // Negated in unsigned arithmetic, so that -2^63 needs no signed overflow.
    const uint64_t twosComplement = negative ? 0 - magnitude : magnitude;
    int64_t value;
    std::memcpy(&value, &twosComplement, sizeof value);
    return value;
}
