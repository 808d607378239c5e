/*
 * Splits the raw value into plain, unset and wrapped ranges.
 */
#include "gap.h"

std::optional<double> GapSeconds(int16_t hundredths) {
    if (hundredths >= 0) return hundredths / 100.0;
    if (hundredths >= -1000) return std::nullopt;
    return (hundredths + 65536) / 100.0;
}
