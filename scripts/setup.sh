#!/usr/bin/env bash
# Installs what the build and the tests need on Debian (idempotent), then configures and builds
# everything in ./build, one short line for each step. Run as root, or as a user with sudo.
#
# build/ always holds the 32-bit release. On a kernel that runs no 32-bit program (or with
# --x64) the 64-bit test lane is built beside it in build-x64/; --with-x64 builds the lane in
# any case, so that it cannot rot where the 32-bit suite runs. One line says which lane and why.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lane.sh

usage="usage: scripts/setup.sh [--x64] [--with-x64]"
force_x64=0
with_x64=0
for arg in "$@"; do
    case $arg in
        --x64) force_x64=1 ;;
        --with-x64) with_x64=1 ;;
        -h|--help) echo "$usage"; exit 0 ;;
        *) echo "setup.sh: unknown argument $arg ($usage)" >&2; exit 2 ;;
    esac
done

packages=(cmake make g++-mingw-w64-i686 wine wine32:i386 wine64 clang-14 lld-14 llvm-14
          libclang-rt-14-dev googletest python3 binutils-mingw-w64-i686 g++-mingw-w64-x86-64
          binutils-mingw-w64-x86-64 libboost-dev libcli11-dev chromium chromium-driver
          python3-selenium tshark nlohmann-json3-dev nats-server openssl)
as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

missing=()
for package in "${packages[@]}"; do
    dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${#missing[@]} of ${#packages[@]} Debian packages (apt-get)"
    dpkg --print-foreign-architectures | grep -qx i386 || as_root dpkg --add-architecture i386
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq >/dev/null
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
else
    echo "setup: the ${#packages[@]} Debian packages are installed"
fi

# The dashboard page's libraries from the npm registry, pinned by tools/page/package-lock.json.
# npm ci runs only when node_modules was not installed from this very lock file, so a second
# run needs no network.
if ! command -v npm >/dev/null 2>&1; then
    echo "setup: installing nodejs and npm (apt-get)"
    as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq >/dev/null
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        nodejs npm >/dev/null
fi
# node_modules keeps a copy of the lock file it was installed from.
stamp=tools/page/node_modules/.installed-from-package-lock.json
if ! cmp -s tools/page/package-lock.json "$stamp"; then
    echo "setup: installing the dashboard page's npm packages (tools/page/package-lock.json)"
    (cd tools/page && npm ci --prefer-offline --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
    cp tools/page/package-lock.json "$stamp"
fi

# Asked only now: the i386 packages bring the 32-bit loader.
choose_lane "$force_x64"
echo "setup: tests run in $lane_reason"

build() {  # build FOLDER TOOLCHAIN
    echo "setup: configuring $1/"
    cmake --no-warn-unused-cli -S . -B "$1" -DCMAKE_TOOLCHAIN_FILE="$2" >/dev/null
    echo "setup: building in $1/ with $(nproc) jobs"
    cmake --build "$1" -j"$(nproc)" -- --no-print-directory >/dev/null
}
build build cmake/toolchain-mingw-i686.cmake
if [ "$lane" = x64 ] || [ "$with_x64" = 1 ]; then
    build build-x64 cmake/toolchain-mingw-x86_64.cmake
fi
echo "setup: done in ${SECONDS} s"
