# Sourced by setup.sh, test.sh, run.sh and demo.sh: which lane this machine tests in.
#
# The release is 32-bit, and so is its test suite (build/). Some kernels run no 32-bit program
# at all (no 32-bit code segment): there the 64-bit test lane (build-x64/) runs the same sources
# built for x86_64 under 64-bit Wine. Whether the kernel runs 32-bit code is asked of the
# 32-bit dynamic loader, which the i386 packages install.

LOADER_32_BIT=/lib/ld-linux.so.2

# probe_32_bit [LOADER]: runs LOADER --version and sets probe_result to "runs", "refused" (the
# kernel will not execute it: exit 126, Exec format error), "missing" (not installed) or
# "fails" (anything else), and probe_detail to what was seen, in words.
probe_32_bit() {
    local loader=${1:-$LOADER_32_BIT} output code=0
    if [ ! -e "$loader" ]; then
        probe_result=missing
        probe_detail="$loader is not installed"
        return
    fi
    output=$("$loader" --version 2>&1 </dev/null) || code=$?
    if [ "$code" -eq 0 ]; then
        probe_result=runs
        probe_detail="$loader --version answers"
    elif [ "$code" -eq 126 ] && [[ $output == *"Exec format error"* ]]; then
        probe_result=refused
        probe_detail="the kernel refuses $loader: Exec format error, exit 126"
    elif [ "$code" -eq 127 ]; then
        probe_result=missing
        probe_detail="$loader cannot be found (exit 127)"
    else
        probe_result=fails
        probe_detail="$loader --version failed with exit $code: ${output%%$'\n'*}"
    fi
}

# lane_build LANE: the build folder of a lane ("i686" or "x64").
lane_build() {
    if [ "$1" = x64 ]; then echo build-x64; else echo build; fi
}

# choose_lane FORCE_X64: sets lane ("i686" or "x64") and lane_reason, one line in words.
choose_lane() {
    probe_32_bit
    if [ "$1" = 1 ]; then
        lane=x64
        lane_reason="the 64-bit test lane in build-x64/, as --x64 asks ($probe_detail)"
    elif [ "$probe_result" = runs ]; then
        lane=i686
        lane_reason="the 32-bit suite in build/: this kernel runs 32-bit programs ($probe_detail)"
    elif [ "$probe_result" = refused ]; then
        lane=x64
        lane_reason="the 64-bit test lane in build-x64/: this kernel runs no 32-bit programs ($probe_detail)"
    elif [ "$probe_result" = missing ]; then
        lane=x64
        lane_reason="the 64-bit test lane in build-x64/: no 32-bit loader is installed ($probe_detail)"
    else
        lane=x64
        lane_reason="the 64-bit test lane in build-x64/: 32-bit programs do not run here ($probe_detail)"
    fi
}
