#!/bin/sh
# wine_up.sh PREFIX SCRATCH LETTER...: boot the prefix if needed, keep its server warm, and
# make each LETTER: a drive of its own at SCRATCH/LETTER, emptied for this run.
set -eu
prefix=$1 scratch=$2
shift 2
set -a
. "$(dirname "$0")/wine.env"
set +a
export WINEPREFIX="$prefix"
mkdir -p "$prefix"
# Answers 2 when the server runs already; it is made persistent all the same.
wineserver -p </dev/null >/dev/null 2>&1 || true
# Brings up the prefix's service processes now, on /dev/null, not under the first test.
if [ -f "$prefix/system.reg" ]; then
    wineboot </dev/null >/dev/null 2>&1
else
    wineboot -i </dev/null >/dev/null 2>&1
fi
for letter in "$@"; do
    rm -rf "${scratch:?}/$letter"
    mkdir -p "$scratch/$letter"
    ln -sfn "$scratch/$letter" "$prefix/dosdevices/$letter:"
done
