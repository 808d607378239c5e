#pragma once
// The conversions as defined, in double arithmetic, for the checks to hold the plug-in's
// integer code against: the value truncated toward zero into a 32-bit or 64-bit integer, and 0
// for a NaN or a value that integer cannot hold. Native x86-64 does this with SSE2, whatever the
// x87 state, so the model itself depends on no floating-point setting.
#include <cstdint>

inline int64_t ModelTruncate32(double v) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return 0;  // NaN fails both tests
    return static_cast<int32_t>(v);
}

inline int64_t ModelTruncate64(double v) {
    if (!(v >= -9223372036854775808.0 && v < 9223372036854775808.0)) return 0;
    return static_cast<int64_t>(v);
}
