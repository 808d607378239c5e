/*
 * Calls a plug-in object's two update slots under chosen x87 control words and prints what came
 * back, without judging it. MeasureX87State puts one edge value in each vehicle of the shared
 * scoring buffer, then hands every slot call to CallUnder as a lambda. The object's record is read
 * after each call, before the next can overwrite it.
 */
#include "x87_state.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "host_records.h"

namespace {
// Windows' default, Direct3D's single precision, single precision truncating, and extended
// precision with invalid-operation traps unmasked.
const uint16_t words[] = {0x027F, 0x007F, 0x0C7F, 0x037E};

// In double, 0.29f times 100 is 28.9999992 and truncates to 28; rounded to single precision first,
// it gives 29. 21474836 times 100 still fits a signed 32-bit integer, 21474838 times 100 does not.
const float edgeValues[] = {
    0.29f, -0.7f, 0.01f, 1.2345f, 83.456f, -1.0f, 400.0f, 1000.0f, 0.99999994f, 1234.9f,
    21474836.0f, 21474838.0f, 1e9f, 1e17f, 1e-45f, -0.0f,
    std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
    -std::numeric_limits<float>::infinity(),
};
// Keep this at 64 or fewer: the int16 results read at 648 and 776 start only 128 bytes apart.
constexpr int edgeCount = sizeof edgeValues / sizeof edgeValues[0];

alignas(64) HostScoring scoring;
alignas(64) uint8_t telemetry[hostTelemetrySize];

struct CallState {
    uint16_t word, flags;
    bool kept;
};

// The word is set, and the registers filled, right before the slot call; everything is read
// back and the thread's own state restored right after it, before this code does any
// arithmetic of its own under the word being tried.
template <typename Call>
CallState CallUnder(uint16_t word, bool fillRegisters, Call call) {
    static const double loaded[8] = {1.5, -2.25, 1e300, -7.0, 0.125, 3.0, -1e-300, 42.0};
    double back[8];
    uint16_t own, after, status;
    __asm__ volatile("fnstcw %0" : "=m"(own));
    // fninit empties the register stack and clears old flags, so the status read later belongs to
    // this call.
    __asm__ volatile("fninit\n\tfldcw %0" : : "m"(word) : "memory");
    if (fillRegisters)
        for (int i = 0; i < 8; i++) __asm__ volatile("fldl %0" : : "m"(loaded[i]) : "memory");
    call();
    __asm__ volatile("fnstcw %0" : "=m"(after));
    __asm__ volatile("fnstsw %0" : "=m"(status));
    // The status is already saved. A flag left pending under an unmasked word would trap at the
    // next waiting x87 instruction, such as fstpl.
    __asm__ volatile("fnclex" : : : "memory");
    bool kept = true;
    if (fillRegisters)
        for (int i = 7; i >= 0; i--) __asm__ volatile("fstpl %0" : "=m"(back[i]));
    __asm__ volatile("fninit\n\tfldcw %0" : : "m"(own) : "memory");
    if (fillRegisters) kept = std::memcmp(back, loaded, sizeof back) == 0;
    // 0x7F keeps the six exception flags and the stack-fault bit; kept is true when no registers
    // were filled.
    return {after, static_cast<uint16_t>(status & 0x7F), kept};
}

// The record follows the object's dispatch pointer (the layout the MSVC-ABI tests check).
const uint8_t* RecordOf(InternalsPluginV3* object) {
    return reinterpret_cast<const uint8_t*>(object) + 4;
}

template <typename Value>
Value At(const uint8_t* record, size_t offset) {
    Value value;
    std::memcpy(&value, record + offset, sizeof value);
    return value;
}

void MakeEdgeScoring() {
    MakeHostScoring(scoring, edgeCount);
    for (int i = 0; i < edgeCount; i++) {
        uint8_t* e = scoring.entries + i * vehicleEntrySize;
        for (size_t at : {100, 120, 184}) std::memcpy(e + at, &edgeValues[i], 4);
    }
}
}  // namespace

void MeasureX87State(InternalsPluginV3* object) {
    MakeEdgeScoring();
    std::printf("x87values");
    for (float value : edgeValues) std::printf(" %.9g", value);
    std::printf("\n");
    for (uint16_t word : words) {
        const CallState state =
            CallUnder(word, false, [object] { object->UpdateScoring(scoring.record); });
        const uint8_t* record = RecordOf(object);
        std::printf("x87 word=0x%04x after=0x%04x flags=0x%02x", word, state.word, state.flags);
        // Column i belongs to vehicle i, and so to the i-th number on the x87values line.
        for (int i = 0; i < edgeCount; i++)
            std::printf(" %d/%d/%d", At<int16_t>(record, 648 + 2 * i),
                        At<int16_t>(record, 776 + 2 * i), At<int32_t>(record, 904 + 4 * i));
        std::printf("\n");
        std::fflush(stdout);
    }

    MakeHostTelemetry(telemetry);
    uint8_t empty[1172], full[1172];
    // This run with empty registers is the reference; the second gets the same telemetry, so the
    // records can be compared byte for byte.
    CallUnder(0x027F, false, [object] { object->UpdateTelemetry(telemetry); });
    std::memcpy(empty, RecordOf(object), sizeof empty);
    const CallState state =
        CallUnder(0x027F, true, [object] { object->UpdateTelemetry(telemetry); });
    std::memcpy(full, RecordOf(object), sizeof full);
    std::printf("x87stack exact=%d kept=%d flags=0x%02x\n",
                std::memcmp(empty, full, sizeof full) == 0, state.kept, state.flags);
    std::fflush(stdout);
}
