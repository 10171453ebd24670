#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz/*_fuzz.cpp) with clang, the address
# and undefined-behaviour sanitizers in build-fuzz, and runs each one from its
# seed corpus (tests/fuzz/corpus/<name>/) for a bounded time.
#
# FERL_FUZZ_SECONDS: the whole run's budget in seconds (default 180), shared
# evenly by the targets, at least 5 seconds each. 0 builds without running.
# FERL_FUZZ_JOBS: build jobs and targets run at once (default: the processor
# count).
#
# Fails on any crash, sanitizer report, leak, broken invariant or time-out
# (10 s for one input; the whole target is stopped far past its share, which
# only a hang of libFuzzer itself would reach), and on any single allocation
# above 64 MB: no reader may size a buffer from a fuzz input (at most 64 KB,
# the largest seed) beyond what its format allows. The input that failed is
# left in build-fuzz/artifacts/, the target's output in build-fuzz/logs/.
# Prints each target's execution count. Skips with a message when clang++ or
# its libFuzzer runtime is not installed.
set -euo pipefail
cd "$(dirname "$0")/.."

if ! command -v clang++ >/dev/null 2>&1; then
  echo "fuzz: skipped (clang++ is not installed; scripts/deps.sh installs it)"
  exit 0
fi

probe=$(mktemp -d)
echo 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }' >"$probe/p.cpp"
if ! clang++ -fsanitize=fuzzer,address,undefined "$probe/p.cpp" -o "$probe/p" >/dev/null 2>&1; then
  rm -rf "$probe"
  echo "fuzz: skipped (clang++ cannot link libFuzzer; scripts/deps.sh installs libclang-rt-dev)"
  exit 0
fi
rm -rf "$probe"

budget=${FERL_FUZZ_SECONDS:-180}
jobs=${FERL_FUZZ_JOBS:-$(nproc)}
if ! [[ "$budget" =~ ^[0-9]+$ ]]; then
  echo "fuzz: FERL_FUZZ_SECONDS must be a whole number of seconds" >&2
  exit 2
fi

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DFERL_FUZZ=ON \
  -DFERL_TESTROMS=/nonexistent >/dev/null
fuzz_start=$SECONDS
cmake --build build-fuzz -j "$jobs" --target ferl_fuzzers
echo "phase: fuzz build $((SECONDS - fuzz_start)) s"

shopt -s nullglob
sources=(tests/fuzz/*_fuzz.cpp)
if [ ${#sources[@]} -eq 0 ]; then
  echo "fuzz: no targets"
  exit 0
fi
if [ "$budget" -eq 0 ]; then
  echo "fuzz: built ${#sources[@]} targets, not run (FERL_FUZZ_SECONDS=0)"
  exit 0
fi
each=$((budget / ${#sources[@]}))
[ "$each" -ge 5 ] || each=5

out=build-fuzz
mkdir -p "$out/artifacts" "$out/logs"
# Scratch files of the targets: in memory when possible, since some readers
# under test flush to the disk on every write.
scratch_base=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && scratch_base=/dev/shm
scratch=$(mktemp -d "$scratch_base/ferl-fuzz.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

# One target per processor at a time: each still runs alone in its process
# for its share of the budget, so the runs and checks are those of one after
# another, in a fraction of the wall time.
run_target() {
  local src=$1 name short program log corpus status=0
  name=$(basename "$src" .cpp)
  short=${name%_fuzz}
  program="$out/tests/fuzz/$name"
  log="$out/logs/$name.log"
  # The checked-in seeds stay as they are; what the run finds goes to a copy.
  corpus="$scratch/corpus-$short"
  mkdir -p "$corpus" "$scratch/tmp-$short"
  local seeds=()
  for dir in "tests/fuzz/corpus/$short" "tests/fuzz/corpus/$name"; do
    [ -d "$dir" ] && seeds+=("$dir")
  done
  TMPDIR="$scratch/tmp-$short" \
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    timeout -k 10 $((3 * each + 300)) "$program" "$corpus" "${seeds[@]}" \
      -max_total_time="$each" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=64 \
      -print_final_stats=1 -artifact_prefix="$out/artifacts/$name-" >"$log" 2>&1 || status=$?
  echo "$status" >"$scratch/status-$short"
}

printf 'fuzz: %d targets, %d s each, %d at a time\n' "${#sources[@]}" "$each" "$jobs"
running=0
for src in "${sources[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_target "$src" &
  running=$((running + 1))
done
wait

failed=()
total=0
for src in "${sources[@]}"; do
  name=$(basename "$src" .cpp)
  short=${name%_fuzz}
  log="$out/logs/$name.log"
  status=$(cat "$scratch/status-$short" 2>/dev/null || echo 1)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  runs=${runs:-0}
  total=$((total + runs))
  if [ "$status" -eq 0 ] && ! grep -aqE 'ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|libFuzzer)|runtime error:' "$log"; then
    printf 'fuzz: %-14s %10s runs  ok\n' "$short" "$runs"
  else
    printf 'fuzz: %-14s %10s runs  FAILED (exit %d)\n' "$short" "$runs" "$status"
    { grep -aE 'ERROR:|runtime error:|invariant broken|SUMMARY|Test unit written|Timeout|out-of-memory|interrupted' "$log" || true; } |
      head -n 20 | sed 's/^/  /'
    failed+=("$short")
  fi
done
printf 'fuzz: %d runs in all\n' "$total"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]} (inputs in $out/artifacts, output in $out/logs)"
  exit 1
fi
