#!/usr/bin/env bash
# Sets up and builds (scripts/setup.sh), then runs the whole test suite under Wine: the 32-bit
# suite in build/ where the kernel runs 32-bit programs (the 64-bit lane is then only built,
# so that it cannot rot), else, or with --x64, the 64-bit test lane in build-x64/. The last
# lines say how many tests ran, passed and were skipped, and why each skipped one was.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lane.sh

usage="usage: bash scripts/test.sh [--x64]"
force_x64=0
for arg in "$@"; do
    case $arg in
        --x64) force_x64=1 ;;
        -h|--help) echo "$usage"; exit 0 ;;
        *) echo "test.sh: unknown argument $arg ($usage)" >&2; exit 2 ;;
    esac
done

setup_args=(--with-x64)
if [ "$force_x64" = 1 ]; then setup_args+=(--x64); fi
scripts/setup.sh "${setup_args[@]}"
choose_lane "$force_x64"
top=$PWD
cd "$(lane_build "$lane")"
rm -f ctest-junit.xml
status=0
ctest --output-on-failure -j"$(nproc)" --output-junit ctest-junit.xml </dev/null || status=$?
echo
if [ -f ctest-junit.xml ]; then
    python3 "$top/tests/bed/summary.py" ctest-junit.xml "$lane" || status=1
fi
exit "$status"
