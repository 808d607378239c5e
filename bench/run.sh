#!/bin/sh
# bash bench/run.sh [BUILD_DIR] [PACE_SECONDS] [FAILING_SECONDS]
#
# Builds the plug-in and the bench in BUILD_DIR, then runs the whole performance bench under
# Wine in a prefix and scratch drive of its own inside BUILD_DIR and prints the table. Takes
# about PACE_SECONDS + 2 x FAILING_SECONDS + 20 s (defaults 60 and 20). BUILD_DIR defaults to
# build, the 32-bit release, or build-x64, the 64-bit test lane, on a kernel that runs no
# 32-bit program; a folder named build-x64 is built for x86_64. The report says which lane its
# figures come from.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
default=$(bash -c '. "$1/scripts/lane.sh"; choose_lane 0; lane_build "$lane"' sh "$root")
build=$(cd "${1:-$root/$default}" 2>/dev/null && pwd || echo "${1:-$root/$default}")
pace=${2:-60}
failing=${3:-20}
toolchain=$root/cmake/toolchain-mingw-i686.cmake
case $(basename "$build") in
    build-x64) toolchain=$root/cmake/toolchain-mingw-x86_64.cmake ;;
esac
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" >/dev/null
fi
cmake --build "$build" -j8 --target CorvantisPlugin corvantis_bench >/dev/null
exec python3 "$here/bench.py" --build "$build" --pace-seconds "$pace" --failing-seconds "$failing"
