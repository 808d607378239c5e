#!/usr/bin/env bash
# run.sh PROGRAM [ARGS...]: runs one of the built programs (corvantis_listen.exe,
# corvantis_simhost.exe, corvantis_com_test.exe, ...) under Wine in the build's own prefix,
# build/wineprefix, with Wine's own chatter and menu builder turned off. The program runs in
# the current folder and its exit code is run.sh's. On a kernel that runs no 32-bit program,
# or with --x64 first, it runs the 64-bit test lane's build of the program (build-x64/).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/lane.sh"
force_x64=0
if [ "${1:-}" = --x64 ]; then
    force_x64=1
    shift
fi
if [ $# -eq 0 ]; then
    echo "usage: scripts/run.sh [--x64] PROGRAM [ARGS...]   e.g. scripts/run.sh corvantis_listen.exe --help" >&2
    exit 2
fi
choose_lane "$force_x64"
build=$top/$(lane_build "$lane")
program=$1
shift
case $program in
    */*) ;;
    *) program=$build/$program ;;
esac
case $program in
    *.exe) ;;
    *) program=$program.exe ;;
esac
setup="bash scripts/setup.sh"
if [ "$lane" = x64 ]; then setup="bash scripts/setup.sh --x64"; fi
if [ ! -f "$program" ] || [ ! -f "$build/wine.env" ]; then
    echo "run.sh: no $program: build first ($setup)" >&2
    exit 2
fi

set -a
. "$build/wine.env"
set +a
export WINEPREFIX="$build/wineprefix"
if [ ! -d "$WINEPREFIX/drive_c" ]; then
    echo "run.sh: making the Wine prefix $WINEPREFIX (once, a few seconds)" >&2
fi
# Wine's service processes inherit the streams of the program that starts them and would hold
# a pipe such as `run.sh ... | less` open after the program ends: start them here, on /dev/null.
# With the prefix already running (the test suite, the demo) this only checks it, and it stops
# nothing.
mkdir -p "$WINEPREFIX"
"$WINE" wineboot </dev/null >/dev/null 2>&1
exec "$WINE" "$program" "$@"
