#!/usr/bin/env bash
# The whole road of a datagram, on this machine and on loopback: sets up and builds
# (scripts/setup.sh), then runs the simulated host with the freshly built plug-in for about 20
# seconds while the listener shows the plug-in's datagrams live. It ends by itself and leaves
# nothing running.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
top=$PWD
export WINEPREFIX="$top/build/wineprefix" WINEDEBUG=-all WINEARCH=win32 \
       WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"

# The demo's own drive B:, at build/demo/b: the plug-in's working directory, its
# preferences.ini and, should it log anything, its \ri1_plugins_out folder all stay there.
letter=b
drive=$top/build/demo/$letter
sh tests/bed/wine_up.sh "$WINEPREFIX" "$top/build/demo" "$letter"
listener=
finish() {
    if [ -n "$listener" ]; then kill "$listener" 2>/dev/null || true; fi
    # Stops the prefix's server and with it every Wine process of this demo.
    sh "$top/tests/bed/wine_down.sh" "$WINEPREFIX"
}
trap finish EXIT

port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'Android_IP1=127.0.0.1;\r\nAndroid_Port=%s;\r\nExtended_Buffer_Size=false;\r\n' "$port" \
    > "$drive/preferences.ini"

cd "$drive"
# Through a pipe the listener draws its page with ANSI controls, which this terminal
# interprets; Wine's own console would not.
wine "$top/build/corvantis_listen.exe" --port "$port" --seconds 23 | cat &
listener=$!
sleep 1
wine "$top/build/corvantis_simhost.exe" --workdir 'B:\' --seconds 20 --start-at 240 \
    > "$drive/simhost.txt" 2>&1 || true
wait "$listener" || true
listener=

echo
echo "The simulated host said:"
sed 's/^/  /' "$drive/simhost.txt"
log="$drive/ri1_plugins_out/log_error.txt"
if [ -f "$log" ]; then
    echo "The plug-in logged:"
    sed 's/^/  /' "$log"
else
    echo "The plug-in logged nothing."
fi
