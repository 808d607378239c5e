#!/bin/sh
# build.sh BUILD_DIR: configures and builds the native fuzz targets in BUILD_DIR with clang-14
# (packages clang-14 and libclang-rt-14-dev). Shared by run.sh and regress.sh.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$1
cxx=${CORVANTIS_FUZZ_CXX:-clang++-14}
if ! command -v "$cxx" >/dev/null 2>&1; then
    echo "fuzz: $cxx not found (install clang-14 and libclang-rt-14-dev)" >&2
    exit 1
fi
# A cross toolchain named in the environment must not reach this native build.
unset CMAKE_TOOLCHAIN_FILE
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
fi
if ! cmake --build "$build" -j4 >"$build/build.log" 2>&1; then
    cat "$build/build.log" >&2
    exit 1
fi
