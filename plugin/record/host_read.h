#pragma once
// Host records arrive as plain bytes with no alignment promise, so every field is read with
// memcpy at its offset; the compiler turns each into a single load.
#include <cstdint>
#include <cstring>

template <typename Field>
inline void ReadHost(Field& field, const uint8_t* at) {
    std::memcpy(&field, at, sizeof field);
}

template <typename Value>
inline Value HostValue(const uint8_t* at) {
    Value value;
    std::memcpy(&value, at, sizeof value);
    return value;
}
