# The 64-bit test lane: the same sources cross-built for 64-bit Windows, for machines whose
# kernel runs no 32-bit code. Never a release: the simulator is a 32-bit process, so the lane
# builds no zip, and the plug-in's binary-interface header admits x86_64 only in this build.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# The lane of the tests: tests/bed/wine-x64.env names its Wine.
set(CORVANTIS_TEST_LANE x64)
