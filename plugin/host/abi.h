#pragma once
// Everything the plug-in assumes about the toolchain's binary interface lives here.
//
// The simulator is a 32-bit MSVC program. It finds our entry points with GetProcAddress and
// calls them cdecl (caller cleans the stack), by undecorated names. It calls the objects'
// virtual functions thiscall (receiver in ECX, callee cleans), which is also what i686 g++
// emits for member functions, so the dispatch tables need no calling-convention attributes.

#if !defined(_WIN32) || (defined(_WIN64) && !defined(CORVANTIS_X64_TEST_LANE))
#error "the plug-in binary interface is 32-bit Windows only"
#endif

#define CORVANTIS_EXPORT extern "C" __declspec(dllexport)
#define CORVANTIS_CDECL __cdecl

// The 64-bit test lane runs the same code on kernels that run no 32-bit programs; there the
// host's pointers are 8 bytes and there is one calling convention. It never makes a release.
#if defined(CORVANTIS_X64_TEST_LANE)
static_assert(sizeof(void*) == 8, "the 64-bit test lane");
#else
static_assert(sizeof(void*) == 4, "the simulator is a 32-bit process");
#endif
static_assert(sizeof(bool) == 1, "host booleans are one byte");
static_assert(sizeof(long) == 4 && sizeof(int) == 4, "host integers are 32-bit");
