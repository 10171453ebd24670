#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the project's own tests
# in a release build (every label: unit, window, testroms) and the unit tests
# again under the address and undefined-behaviour sanitizers, then the fuzz
# targets for a bounded time (scripts/fuzz.sh; FERL_FUZZ_SECONDS sets the budget).
# Each phase's wall time is printed as it ends ("phase: NAME N s").
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
start=$SECONDS
phase() {
  echo "phase: $1 $((SECONDS - start)) s"
  start=$SECONDS
}
# The benchmarks are built only to check that they build: without link-time
# optimisation (their figures come from a build with the default).
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DFERL_BENCH_LTO=OFF
cmake --build build -j "$jobs"
phase "release build"
ctest --test-dir build --output-on-failure -j "$jobs"
phase "release tests"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DFERL_SANITIZE=ON -DFERL_BENCH=OFF
cmake --build build-asan -j "$jobs"
phase "sanitizer build"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" -L unit
phase "sanitizer tests"
bash scripts/fuzz.sh
phase "fuzz (build and run)"
