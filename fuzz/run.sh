#!/bin/bash
# Runs the fuzz targets.
#
#   fuzz/run.sh [--build DIR] [--time SECONDS] [--jobs N] [--merge] [target ...]
#
# --build DIR    build directory holding the targets (default build-libfuzzer)
# --time S       seconds per target (default 10: a smoke run)
# --jobs N       libFuzzer worker processes per target (default 1)
# --merge        afterwards, minimise what the run found into fuzz/corpus/<target>
# targets        default: fuzz_api fuzz_layer1 fuzz_layer2 fuzz_layer3 fuzz_reader
#
# The targets run at the same time, each over its committed corpus
# (fuzz/corpus/<target>), the regression inputs (fuzz/corpus/regressions) and
# seeds made from tests/vectors; what they find goes to DIR/fuzz-work/<target>.
# Exits non-zero when any target reports a finding. fuzz_reader's sessions always
# seek; MPEGAUDIO_FUZZ_SEEK=1 in the environment also holds the samples after a
# seek to the continuous reading's.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build=build-libfuzzer
seconds=10
jobs=1
merge=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build="$2"; shift 2 ;;
    --time) seconds="$2"; shift 2 ;;
    --jobs) jobs="$2"; shift 2 ;;
    --merge) merge=1; shift ;;
    -*) echo "unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
[ ${#targets[@]} -eq 0 ] && targets=(fuzz_api fuzz_layer1 fuzz_layer2 fuzz_layer3 fuzz_reader)
mkdir -p "$build/fuzz-work"
build=$(cd "$build" && pwd)
work="$build/fuzz-work"

# Seeds: a few control prefixes in front of the start of every stream in
# tests/vectors and its subdirectories (robustness/, reference/); the layer
# targets take the streams of their layer, the reader target whole files and
# files made of several.
python3 "$root/fuzz/make_seeds.py" "$root/tests/vectors" "$work/seeds"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:symbolize=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

pids=()
for t in "${targets[@]}"; do
  bin="$build/fuzz/$t"
  [ -x "$bin" ] || { echo "missing $bin (build the fuzz_targets target)" >&2; exit 2; }
  mkdir -p "$work/$t/new" "$work/$t/artifacts" "$root/fuzz/corpus/$t"
  seeds="$work/seeds/${t#fuzz_}"
  flags=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -max_len=16384
         -artifact_prefix="$work/$t/artifacts/" -print_final_stats=1 -dict="$root/fuzz/mpeg.dict")
  [ "$jobs" -gt 1 ] && flags+=(-jobs="$jobs" -workers="$jobs")
  (cd "$work/$t" && "$bin" "${flags[@]}" "new" "$root/fuzz/corpus/$t" \
      "$root/fuzz/corpus/regressions" "$seeds" >"$t.log" 2>&1) &
  pids+=($!)
done

status=0
for i in "${!pids[@]}"; do
  t="${targets[$i]}"
  if wait "${pids[$i]}"; then
    summary=$(grep -E "^#[0-9]+.*(DONE|cov:)" "$work/$t/$t.log" | tail -1 || true)
    execs=$(grep -E "stat::number_of_executed_units" "$work/$t/$t.log" | awk '{s+=$2} END {print s+0}')
    echo "$t: ok, $execs runs; last: $summary"
  else
    status=1
    echo "$t: FINDING, see $work/$t/$t.log and $work/$t/artifacts/" >&2
    grep -E "ERROR|violation|runtime error|SUMMARY" "$work/$t/$t.log" | head -5 >&2 || true
  fi
done

if [ "$merge" -eq 1 ] && [ "$status" -eq 0 ]; then
  # The seeds go in first, so that only inputs reaching beyond them are kept.
  for t in "${targets[@]}"; do
    rm -rf "$work/$t/merged"
    mkdir -p "$work/$t/merged"
    for f in "$work/seeds/${t#fuzz_}"/*; do cp "$f" "$work/$t/merged/seed-$(basename "$f")"; done
    "$build/fuzz/$t" -merge=1 -max_len=16384 -timeout=20 "$work/$t/merged" "fuzz/corpus/$t" \
      "$work/$t/new" >"$work/$t/merge.log" 2>&1
    rm -f "fuzz/corpus/$t"/* "$work/$t/merged"/seed-*
    cp "$work/$t/merged"/* "fuzz/corpus/$t/" 2>/dev/null || true
    echo "$t: corpus now $(ls "fuzz/corpus/$t" | wc -l) inputs, $(cat "fuzz/corpus/$t"/* | wc -c) bytes"
  done
fi
exit $status
