#!/bin/sh
# regress.sh BUILD_DIR: builds the native fuzz targets and runs each of them once over every
# file of its corpus folder, the seeds and every input that ever made it fail (crash-*).
# Any sanitizer report or model mismatch fails the run.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=$(mkdir -p "$1" && cd "$1" && pwd)
sh "$here/build.sh" "$build"
status=0
for target in preferences telemetry scoring recording pcap nats_protocol; do
    # Only files: libFuzzer would take a folder for a corpus to grow.
    inputs=$(find "$here/corpus/$target" -type f | sort)
    count=$(echo "$inputs" | wc -l)
    # shellcheck disable=SC2086
    if (cd "$build" && "./fuzz_$target" -runs=1 $inputs >"$build/regress-$target.log" 2>&1); then
        echo "fuzz_$target: $count inputs, no finding"
    else
        echo "fuzz_$target: FAILED, see $build/regress-$target.log"
        tail -n 40 "$build/regress-$target.log"
        status=1
    fi
done
exit $status
