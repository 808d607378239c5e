// Every one of the 2^32 float bit patterns through the three scoring conversions, against the
// conversion as defined: the float widened to double, times 100.0 for the two times, truncated
// toward zero, 0 for a NaN or a value outside the intermediate integer. The whole intermediate
// integer is compared, not only the bits the record keeps. Run by hand, about a minute
// natively: fuzz/build.sh builds it beside the fuzz targets (BUILD_DIR/every_float).
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "record/float_truncation.h"
#include "truncation_model.h"

int main() {
    uint64_t wrong = 0;
    for (uint64_t pattern = 0; pattern <= 0xFFFFFFFFu; pattern++) {
        const uint32_t bits = static_cast<uint32_t>(pattern);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        const double widened = value;
        const int64_t got[3] = {TruncateScaledFloat(bits, 1, 32),
                                TruncateScaledFloat(bits, 100, 32),
                                TruncateScaledFloat(bits, 100, 64)};
        const int64_t want[3] = {ModelTruncate32(widened), ModelTruncate32(widened * 100.0),
                                 ModelTruncate64(widened * 100.0)};
        for (int k = 0; k < 3; k++) {
            if (got[k] == want[k]) continue;
            if (++wrong <= 10)
                std::printf("bits %08x conversion %d: got %lld, want %lld\n", bits, k,
                            static_cast<long long>(got[k]), static_cast<long long>(want[k]));
        }
    }
    std::printf("every float: 4294967296 patterns x 3 conversions, %llu wrong\n",
                static_cast<unsigned long long>(wrong));
    return wrong == 0 ? 0 : 1;
}
