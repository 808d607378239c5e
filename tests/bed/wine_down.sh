#!/bin/sh
# wine_down.sh PREFIX: stop the prefix's server and everything it runs.
WINEPREFIX="$1" wineserver -k </dev/null >/dev/null 2>&1
exit 0
