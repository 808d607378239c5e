#!/usr/bin/env bash
# The whole road of a datagram, on this machine and on loopback: sets up and builds
# (scripts/setup.sh), then runs the simulated host with the freshly built plug-in for 20 seconds
# while the listener shows the plug-in's datagrams live; the listener stops when the host ends.
# It ends by itself and leaves nothing running.
#
# With --web the host's race goes into corvantis_web instead, for two minutes (Ctrl+C ends it
# sooner): open the URL it prints in a browser to watch the dashboard page.
#
# On a kernel that runs no 32-bit program, or with --x64, it runs the 64-bit test lane's build
# (build-x64/) of the same sources.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lane.sh

usage="usage: bash scripts/demo.sh [--web] [--x64]"
web=0
force_x64=0
for arg in "$@"; do
    case $arg in
        -h|--help) echo "$usage"; exit 0 ;;
        --web) web=1 ;;
        --x64) force_x64=1 ;;
        *) echo "demo.sh: unknown argument $arg ($usage)" >&2; exit 2 ;;
    esac
done

if [ "$force_x64" = 1 ]; then scripts/setup.sh --x64; else scripts/setup.sh; fi
choose_lane "$force_x64"
top=$PWD
build=$top/$(lane_build "$lane")
set -a
. "$build/wine.env"
set +a
export WINEPREFIX="$build/wineprefix"

# The race the demo joins: a 2 km lap, 139 s after the start. The player (16th of 20) is then
# near the end of the second sector of lap 3: about 3 s in the screen shows that sector's time,
# about 18 s in the lap's, and the last-lap and best-lap rows change.
seconds=20
if [ "$web" = 1 ]; then
    seconds=120
fi
race=(--track-length 2000 --start-at 139 --seconds "$seconds")

# The demo's own drive B:, at BUILD/demo/b: the plug-in's working directory, its
# preferences.ini and, should it log anything, its \ri1_plugins_out folder all stay there.
letter=b
drive=$build/demo/$letter
sh tests/bed/wine_up.sh "$WINEPREFIX" "$build/demo" "$letter"
listener=
screen=
bridge=
finish() {
    if [ -n "$listener" ]; then kill "$listener" 2>/dev/null || true; fi
    if [ -n "$bridge" ]; then kill "$bridge" 2>/dev/null || true; fi
    # Stops the prefix's server and with it every Wine process of this demo.
    sh "$top/tests/bed/wine_down.sh" "$WINEPREFIX"
    if [ -n "$screen" ]; then wait "$screen" 2>/dev/null || true; fi
}
trap finish EXIT

port=$(python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
printf 'Android_IP1=127.0.0.1;\r\nAndroid_Port=%s;\r\nExtended_Buffer_Size=false;\r\n' "$port" \
    > "$drive/preferences.ini"
cd "$drive"

# Through a pipe the listener draws its page with ANSI controls, which this terminal
# interprets; Wine's own console would not. The pipe is a named one so that $listener is the
# listener itself, which Ctrl+C (SIGINT, which Wine hands it as a console Ctrl+C) ends with its
# summary. Its own --seconds ends it in any case.
start_listener() {
    mkfifo "$drive/screen"
    cat "$drive/screen" &
    screen=$!
    "$WINE" "$build/corvantis_listen.exe" --port "$port" --seconds $((seconds + 10)) \
        > "$drive/screen" &
    listener=$!
    sleep 1
}

stop_listener() {
    kill -INT "$listener" 2>/dev/null || true
    wait "$listener" || true
    listener=
    wait "$screen" || true
    screen=
}

# The bridge serves the page at a stable address where the port is free: 8080, its default.
start_bridge() {
    http=$(python3 -c 'import socket; s = socket.socket()
try:
    s.bind(("127.0.0.1", 8080))
except OSError:
    s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])')
    "$WINE" "$build/corvantis_web.exe" --port "$port" --http-port "$http" > "$drive/web.txt" 2>&1 &
    bridge=$!
    for _ in $(seq 300); do
        grep -q "http://" "$drive/web.txt" 2>/dev/null && break
        sleep 0.1
    done
    echo
    echo "Dashboard: http://127.0.0.1:$http/   (open it in a browser on this machine)"
    echo "The simulated race runs for $seconds s; Ctrl+C ends it sooner."
}

stop_bridge() {
    kill -INT "$bridge" 2>/dev/null || true  # Ctrl+C: the bridge prints its closing counts
    wait "$bridge" || true
    bridge=
    echo
    echo "The bridge said:"
    sed 's/^/  /' "$drive/web.txt"
}

run_host() {
    "$WINE" "$build/corvantis_simhost.exe" --workdir 'B:\' "${race[@]}" \
        > "$drive/simhost.txt" 2>&1 || true
}

if [ "$web" = 1 ]; then
    start_bridge
    run_host
    stop_bridge
else
    start_listener
    run_host
    stop_listener
fi

echo
echo "The simulated host said:"
sed 's/^/  /' "$drive/simhost.txt"
if [ ! -f "$drive/ri1_plugins_out/log_error.txt" ]; then
    echo "The plug-in logged nothing."
fi
