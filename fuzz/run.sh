#!/bin/sh
# run.sh [SECONDS [WORKERS [BUILD_DIR]]]: fuzzes every target at once for SECONDS (default
# 600) with WORKERS processes each (default 1), in the background of one another, then prints
# the executions of each target. Work corpora, logs and findings stay in BUILD_DIR (default
# build-fuzz at the top of the repository). A finding is copied into fuzz/corpus/<target>/
# as crash-<sha1>, so that the test suite replays it from then on, and the run fails.
#
# With CORVANTIS_FUZZ_REV set (a commit, e.g. HEAD) the targets are built from that commit's
# fuzz/, plugin/, tools/datagram/ and tools/nats/ folders, not from the working tree, so that a
# recorded run names exactly the code it fuzzed while others edit the tree.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
seconds=${1:-600}
workers=${2:-1}
build=$(mkdir -p "${3:-$here/../build-fuzz}" && cd "${3:-$here/../build-fuzz}" && pwd)
source=$here/..
if [ -n "${CORVANTIS_FUZZ_REV:-}" ]; then
    commit=$(git -C "$here" rev-parse "$CORVANTIS_FUZZ_REV")
    source=$build/source
    rm -rf "$source" "$build/CMakeCache.txt"
    mkdir -p "$source"
    git -C "$here/.." archive "$commit" fuzz plugin tools/datagram tools/nats | tar -x -C "$source"
    echo "fuzzing commit $commit"
fi
targets="preferences telemetry scoring recording pcap nats_protocol"
sh "$source/fuzz/build.sh" "$build"

for target in $targets; do
    work="$build/run/$target"
    rm -rf "$work"
    mkdir -p "$work/corpus" "$work/findings"
    dict=""
    [ -f "$source/fuzz/$target.dict" ] && dict="-dict=$source/fuzz/$target.dict"
    # Each worker writes its own fuzz-N.log in the work folder; all share the work corpus,
    # which starts from the seeds. A run of ten seconds is a hang.
    # shellcheck disable=SC2086
    (cd "$work" && "$build/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
        -print_final_stats=1 -jobs="$workers" -workers="$workers" $dict \
        -artifact_prefix="$work/findings/" corpus "$source/fuzz/corpus/$target" \
        >"$work/driver.log" 2>&1) &
done
wait

status=0
for target in $targets; do
    work="$build/run/$target"
    runs=$(cat "$work"/fuzz-*.log | sed -n 's/^stat::number_of_executed_units: *//p' |
        awk '{s += $1} END {print s + 0}')
    finished=$(grep -l '^stat::number_of_executed_units' "$work"/fuzz-*.log | wc -l)
    findings=$(find "$work/findings" -type f | wc -l)
    echo "fuzz_$target: $seconds s x $workers worker(s), $runs executions," \
        "$finished worker(s) finished, $findings finding(s)"
    for finding in $(find "$work/findings" -type f); do
        name=crash-$(sha1sum "$finding" | cut -c1-40)
        cp "$finding" "$here/corpus/$target/$name"
        echo "  $(basename "$finding") -> fuzz/corpus/$target/$name"
        status=1
    done
    [ "$finished" -eq "$workers" ] || status=1
done
exit $status
