#!/usr/bin/env bash
# Frames per second with native execution on and off, for the same ROM and
# the same binary: the FerlRuntime variants that the test-ROM suite links
# against translated modules (build/native_variants, listed in variants.txt).
# The test build compiles those modules for equivalence, not speed: configure
# with -DFERL_NATIVE_VARIANT_SPEED=ON to build them as FerlRuntime is built
# before taking figures.
# Each run is headless without per-frame outputs; the best of REPEAT runs per
# mode is kept, and its CPU time (user + system) gives the figure, so other
# load on the machine disturbs it less than wall time would.
#
# With -c, each mode runs once under valgrind's cachegrind instead and the
# host instructions per emulated frame are printed: a count that does not
# depend on the machine's load (slow: use a few hundred frames).
#
# Usage: bench/native_fps.sh [-b BUILD_DIR] [-f FRAMES] [-r REPEAT] [-c] [NAME...]
#   FRAMES: default, the frames each variant's module was seeded with.
#   NAME: variant names (AccuracyCoin, all_instrs, ...); default all.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
frames=""
repeat=3
count=0
while getopts "b:f:r:c" opt; do
  case $opt in
    b) build=$OPTARG ;;
    f) frames=$OPTARG ;;
    r) repeat=$OPTARG ;;
    c) count=1 ;;
    *) echo "usage: $0 [-b BUILD_DIR] [-f FRAMES] [-r REPEAT] [-c] [NAME...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))

list="$build/native_variants/variants.txt"
if [[ ! -s $list ]]; then
  echo "no native variants in $build (they are built when the public test ROMs are found; see FERL_TESTROMS)" >&2
  exit 2
fi

# Best CPU seconds of REPEAT runs of one mode; the summary line of the last run
# goes to the file named by $summary.
best_seconds() {
  local best="" t
  for ((k = 0; k < repeat; ++k)); do
    TIMEFORMAT="%U %S"
    t=$( { time "$@" > "$summary" 2>&1 || true; } 2>&1 )
    t=$(awk '{printf "%.3f", $1 + $2}' <<< "$t")
    if [[ -z $best ]] || awk -v a="$t" -v b="$best" 'BEGIN{exit !(a < b)}'; then best=$t; fi
  done
  echo "$best"
}

# Host instructions of one run under cachegrind; the summary line goes to the
# file named by $summary.
instructions() {
  local log
  log=$(valgrind --tool=cachegrind --cache-sim=no --cachegrind-out-file=/dev/null "$@" 2>&1 > "$summary" || true)
  grep -o 'I *refs: *[0-9,]*' <<< "$log" | grep -o '[0-9,]*$' | tr -d ,
}
if ((count)) && ! command -v valgrind > /dev/null; then
  echo "-c needs valgrind" >&2
  exit 2
fi

summary=$(mktemp)
trap 'rm -f "$summary"' EXIT
if ((count)); then
  printf "%-16s %7s %16s %16s %7s  %s\n" variant frames "native instr/fr" "interp instr/fr" ratio "native share"
else
  printf "%-16s %7s %12s %12s %7s  %s\n" variant frames "native fps" "interp fps" ratio "native share"
fi
while IFS=$'\t' read -r name rom seeded opts; do
  if (($# > 0)) && [[ " $* " != *" $name "* ]]; then continue; fi
  bin="$build/native_variants/FerlRuntime_$name"
  [[ -x $bin ]] || { echo "$bin not built" >&2; exit 2; }
  # By default the frames the module was seeded with, all of which it covers.
  n=${frames:-$seeded}
  args=("$rom" --frames "$n")
  [[ -n $opts ]] && IFS=, read -r -a extra <<< "$opts" && args+=("${extra[@]}")
  if ((count)); then
    native=$(instructions "$bin" "${args[@]}")
    share=$(grep -o 'native_cycles=[0-9]* ([0-9.]*%)' "$summary" | grep -o '[0-9.]*%' || echo "?")
    interp=$(instructions "$bin" "${args[@]}" --interp-only)
    awk -v n="$name" -v f="$n" -v a="$native" -v b="$interp" -v s="$share" \
      'BEGIN { printf "%-16s %7d %16.0f %16.0f %6.3fx  %s\n", n, f, a / f, b / f, b / a, s }'
    continue
  fi
  native=$(best_seconds "$bin" "${args[@]}")
  share=$(grep -o 'native_cycles=[0-9]* ([0-9.]*%)' "$summary" | grep -o '[0-9.]*%' || echo "?")
  interp=$(best_seconds "$bin" "${args[@]}" --interp-only)
  awk -v n="$name" -v f="$n" -v a="$native" -v b="$interp" -v s="$share" \
    'BEGIN { printf "%-16s %7d %12.1f %12.1f %6.2fx  %s\n", n, f, f / a, f / b, b / a, s }'
done < "$list"
