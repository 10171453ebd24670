#!/usr/bin/env bash
# Builds a profile-guided optimised FerlRuntime: an instrumented build runs the
# training ROMs headless, then the same tree is rebuilt with the profile.
# The result behaves exactly like the ordinary build; it is only faster.
#
#   scripts/pgo_build.sh [build folder]     (default: build-pgo)
#
# The training ROMs come from $FERL_TESTROMS (default ../shared/testroms from
# the repository root).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-pgo}
roms=${FERL_TESTROMS:-$root/../shared/testroms}
profile=$build/pgo-profile

training=(
    "accuracycoin/AccuracyCoin.nes --acccoin"
    "mmc3_test_2/rom_singles/4-scanline_timing.nes --frames 300"
    "sprite_hit_tests_2005.10.05/09.timing_basics.nes --frames 300"
    "apu_test/rom_singles/7-dmc_basics.nes --frames 300"
)
for t in "${training[@]}"; do
    rom=${t%% *}
    if [ ! -f "$roms/$rom" ]; then
        echo "pgo_build: training ROM $roms/$rom not found; set FERL_TESTROMS to the test-ROM folder" >&2
        exit 2
    fi
done

common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DFERL_TESTS=OFF -DFERL_BENCH=OFF "-DFERL_PGO_DIR=$profile")
rm -rf "$profile"
cmake -S "$root" -B "$build" "${common[@]}" -DFERL_PGO=GENERATE >/dev/null
cmake --build "$build" --target FerlRuntime
for t in "${training[@]}"; do
    rom=${t%% *}
    args=${t#* }
    echo "pgo_build: training on $rom"
    # shellcheck disable=SC2086
    "$build/FerlRuntime" "$roms/$rom" $args >/dev/null || echo "pgo_build: (the run ended with status $?; its profile still counts)"
done
cmake -S "$root" -B "$build" "${common[@]}" -DFERL_PGO=USE >/dev/null
cmake --build "$build" --target FerlRuntime
echo "pgo_build: $build/FerlRuntime"
