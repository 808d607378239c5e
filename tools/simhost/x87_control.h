#pragma once
// The x87 control word of the calling thread. The simulator renders with Direct3D 9, which
// leaves the thread that made its device (the one that calls the update slots) at single
// precision, 0x007F; the Windows default is 0x027F. The word belongs to the thread.
#include <cstdint>

constexpr uint16_t direct3dX87Word = 0x007F;

inline uint16_t X87ControlWord() {
    uint16_t word;
    __asm__ volatile("fnstcw %0" : "=m"(word));
    return word;
}

inline void SetX87ControlWord(uint16_t word) { __asm__ volatile("fldcw %0" : : "m"(word)); }
