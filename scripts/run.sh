#!/usr/bin/env bash
# run.sh PROGRAM [ARGS...]: runs one of the built programs (corvantis_listen.exe,
# corvantis_simhost.exe, corvantis_com_test.exe, ...) under Wine in the build's own prefix,
# build/wineprefix, with Wine's own chatter and menu builder turned off. The program runs in
# the current folder and its exit code is run.sh's.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -eq 0 ]; then
    echo "usage: scripts/run.sh PROGRAM [ARGS...]   e.g. scripts/run.sh corvantis_listen.exe --help" >&2
    exit 2
fi
program=$1
shift
case $program in
    */*) ;;
    *) program=$top/build/$program ;;
esac
case $program in
    *.exe) ;;
    *) program=$program.exe ;;
esac
if [ ! -f "$program" ]; then
    echo "run.sh: no $program: build first (bash scripts/setup.sh)" >&2
    exit 2
fi

set -a
. "$top/tests/bed/wine.env"
set +a
export WINEPREFIX="$top/build/wineprefix"
if [ ! -d "$WINEPREFIX/drive_c" ]; then
    echo "run.sh: making the Wine prefix $WINEPREFIX (once, a few seconds)" >&2
fi
# Wine's service processes inherit the streams of the program that starts them and would hold
# a pipe such as `run.sh ... | less` open after the program ends: start them here, on /dev/null.
# With the prefix already running (the test suite, the demo) this only checks it, and it stops
# nothing.
mkdir -p "$WINEPREFIX"
wineboot </dev/null >/dev/null 2>&1
exec wine "$program" "$@"
