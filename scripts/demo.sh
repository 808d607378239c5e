#!/usr/bin/env bash
# Sets up and builds, then shows what the simulator sees when it loads the plug-in: the
# exports, the info object's answers, and a plug-in object created and freed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
export WINEPREFIX="$PWD/build/wineprefix" WINEDEBUG=-all WINEARCH=win32 \
       WINEDLLOVERRIDES="mscoree,mshtml=d"
top=$PWD
sh tests/bed/wine_up.sh "$WINEPREFIX" "$top/build/scratch" d
trap 'sh "$top/tests/bed/wine_down.sh" "$WINEPREFIX"' EXIT
dll="Z:$top/build/CorvantisPlugin.dll"
cd build/scratch/d
printf '%s\n' "load ${dll//\//\\}" exports "info 0" infoslots create "call 0 2" "call 0 10" \
    "delete 0" free exit | wine "$top/build/tests/msvc_host/msvc_host.exe" | grep -v '^end$'
