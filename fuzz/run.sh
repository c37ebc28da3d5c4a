#!/usr/bin/env bash
# Builds the fuzz targets (clang 19, libFuzzer, address and undefined-behaviour sanitizers) and
# runs every one for SECONDS (default 60), all at once, one process each. Seeds come from the
# javac fixtures and a sample of java.base, made once per build directory; what the fuzzers
# learn stays in build/fuzz/inputs for the next run. A crash, hang, leak or sanitizer report
# keeps its input in build/fuzz/artifacts and fails the run.
#
#   fuzz/run.sh [SECONDS] [TARGET...]     TARGET: a name of fuzz/*.cpp, e.g. class_round_trip
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift || true
build=build/fuzz
werror=${QUORVANE_WERROR:-OFF}  # scripts/test.sh sets it ON

scripts/deps.sh --fuzz
cmake -S . -B "$build" -G Ninja -DQUORVANE_FUZZ=ON -DQUORVANE_BUILD_TESTS=OFF \
  -DCMAKE_CXX_COMPILER=clang++-19 -DCMAKE_BUILD_TYPE=None -DQUORVANE_WERROR="$werror" \
  -DCMAKE_CXX_FLAGS="-O1 -gline-tables-only" >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}"

# Made again when a target has none yet, as after adding one.
seeds_missing=0
for src in fuzz/*.cpp; do
  [ -d "$build/seeds/$(basename "$src" .cpp)" ] || seeds_missing=1
done
if [ $seeds_missing -eq 1 ]; then
  rm -rf "$build/seeds"
  rm -rf "$build/seeds.tmp"
  "$build/fuzz_make_seeds" "$build/seeds.tmp" 200
  mv "$build/seeds.tmp" "$build/seeds"
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

dict_of() {
  case $1 in
    descriptors | signatures) echo fuzz/types.dict ;;
    model_round_trip | verify) echo fuzz/class_round_trip.dict ;;
    *) echo "fuzz/$1.dict" ;;
  esac
}

mkdir -p "$build/artifacts" "$build/logs"
declare -A pids
for t in "${targets[@]}"; do
  mkdir -p "$build/inputs/$t"
  args=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1
        -artifact_prefix="$build/artifacts/$t-")
  dict=$(dict_of "$t")
  [ -f "$dict" ] && args+=(-dict="$dict")
  nice "$build/fuzz_$t" "${args[@]}" "$build/inputs/$t" "$build/seeds/$t" \
    >"$build/logs/$t.log" 2>&1 &
  pids[$t]=$!
done

failed=0
for t in "${targets[@]}"; do
  if wait "${pids[$t]}"; then
    echo "$t: $(grep -o 'stat::number_of_executed_units: [0-9]*' "$build/logs/$t.log" |
      grep -o '[0-9]*$') runs, $(grep -o 'cov: [0-9]*' "$build/logs/$t.log" | tail -1)"
  else
    failed=1
    echo "$t: FAILED (log $build/logs/$t.log, inputs in $build/artifacts)"
    tail -n 60 "$build/logs/$t.log"
  fi
done
exit $failed
