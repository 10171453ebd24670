#!/usr/bin/env bash
# Whole-process speed of the headless runtime, in emulated frames per wall
# second (and per CPU second, for a busy machine): AccuracyCoin run by its driver until every test has reported, and a
# long fixed-length run of a ROM that renders all the time.
#
#   bench/fps.sh [path/to/FerlRuntime]
#
# The runtime defaults to build/FerlRuntime beside this script's folder. The
# public test ROMs are looked up in $FERL_TESTROMS (default ../shared/testroms
# from the repository root). FERL_FPS_FRAMES sets the length of the long run.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/FerlRuntime}
roms=${FERL_TESTROMS:-$root/../shared/testroms}
frames=${FERL_FPS_FRAMES:-3000}

if [ ! -x "$bin" ]; then
    echo "fps: no runtime at $bin (build it first: cmake --build build)" >&2
    exit 2
fi
if [ ! -d "$roms" ]; then
    echo "fps: test-ROM folder $roms not found; set FERL_TESTROMS to the folder holding accuracycoin/ and the blargg suites" >&2
    exit 2
fi

# run NAME ROM ARGS...: prints frames, seconds and frames per second.
run() {
    local name=$1 rom=$2
    shift 2
    if [ ! -f "$rom" ]; then
        echo "fps: $name: $rom is missing under $roms" >&2
        return 1
    fi
    local out n rc times
    local tf
    tf=$(mktemp)
    # bash's time keyword: wall, user and system seconds of the whole process.
    { TIMEFORMAT='%R %U %S'; time { out=$("$bin" "$rom" "$@" 2>&1); rc=$?; }; } 2>"$tf"
    times=$(tail -1 "$tf")
    rm -f "$tf"
    if [ $rc -ne 0 ]; then
        echo "fps: $name: the runtime exited with status $rc" >&2
        echo "$out" | tail -5 >&2
        return 1
    fi
    n=$(echo "$out" | sed -n 's/.*mode=[a-z]* frames=\([0-9]*\).*/\1/p' | tail -1)
    if [ -z "$n" ]; then
        echo "fps: $name: no frame count in the runtime's report" >&2
        return 1
    fi
    echo "$times" | awk -v name="$name" -v n="$n" \
        '{ cpu = $2 + $3; printf "%-26s %6d frames  wall %7.2f s %8.1f frames/s  cpu %7.2f s %8.1f frames/s\n",
           name, n, $1, n / $1, cpu, n / cpu }'
}

status=0
run "AccuracyCoin (driver)" "$roms/accuracycoin/AccuracyCoin.nes" --acccoin || status=1
run "sprite_hit 09 x$frames" "$roms/sprite_hit_tests_2005.10.05/09.timing_basics.nes" --frames "$frames" || status=1
run "mmc3 4-scanline x$frames" "$roms/mmc3_test_2/rom_singles/4-scanline_timing.nes" --frames "$frames" || status=1
exit $status
