#!/bin/sh
# bash bench/run.sh [BUILD_DIR] [PACE_SECONDS] [FAILING_SECONDS]
#
# Builds the plug-in and the bench in BUILD_DIR (default: build), then runs the whole
# performance bench under Wine in a prefix and scratch drive of its own inside BUILD_DIR and
# prints the table. Takes about PACE_SECONDS + 2 x FAILING_SECONDS + 20 s (defaults 60 and 20).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$(cd "${1:-$root/build}" 2>/dev/null && pwd || echo "${1:-$root/build}")
pace=${2:-60}
failing=${3:-20}
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-i686.cmake" >/dev/null
fi
cmake --build "$build" -j8 --target CorvantisPlugin corvantis_bench >/dev/null
exec python3 "$here/bench.py" --build "$build" --pace-seconds "$pace" --failing-seconds "$failing"
