#!/bin/sh
# wine_up.sh PREFIX SCRATCH LETTER...: boot the prefix if needed, keep its server warm, and
# make each LETTER: a drive of its own at SCRATCH/LETTER, emptied for this run.
# The caller's environment holds the build's wine.env (its lane's WINE and WINEARCH).
set -eu
prefix=$1 scratch=$2
shift 2
: "${WINE:?wine_up.sh: no WINE in the environment: read the build's wine.env first}"
export WINEPREFIX="$prefix"
mkdir -p "$prefix"
# Answers 2 when the server runs already; it is made persistent all the same.
wineserver -p </dev/null >/dev/null 2>&1 || true
# Brings up the prefix's service processes now, on /dev/null, not under the first test.
if [ -f "$prefix/system.reg" ]; then
    "$WINE" wineboot </dev/null >/dev/null 2>&1
else
    "$WINE" wineboot -i </dev/null >/dev/null 2>&1
fi
for letter in "$@"; do
    rm -rf "${scratch:?}/$letter"
    mkdir -p "$scratch/$letter"
    ln -sfn "$scratch/$letter" "$prefix/dosdevices/$letter:"
done
