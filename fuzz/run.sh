#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/build.sh: clang 19, libFuzzer, address and undefined-behaviour
# sanitizers) and runs every one for SECONDS (default 60), all at once, one process each. Seeds
# come from the javac fixtures and a sample of java.base (for the transforms, each fixture under
# a few specs), for the rewrites from a small source and a plan of each kind, and for the ZIP
# reader from archives that jar, zip and Python's zipfile make, all made once per build
# directory; what the fuzzers learn stays in build/fuzz/inputs for the next run. A crash, hang,
# leak or sanitizer report keeps its input in build/fuzz/artifacts and fails the run.
#
#   fuzz/run.sh [--build DIR] [SECONDS] [TARGET...]   TARGET: a name of fuzz/*.cpp, e.g. verify
#
# --build DIR builds and fuzzes in DIR instead of build/fuzz, keeping the options DIR was
# configured with: scripts/test.sh passes its sanitized build, which holds the engine tests too.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/fuzz
build_args=(-DQUORVANE_BUILD_TESTS=OFF)
if [ "${1:-}" = --build ]; then
  build=$2
  build_args=()
  shift 2
fi
seconds=${1:-60}
shift || true

fuzz/build.sh "$build" "${build_args[@]}"

# Made again when a target has none yet, as after adding one.
seeds_missing=0
for src in fuzz/*.cpp; do
  [ -d "$build/seeds/$(basename "$src" .cpp)" ] || seeds_missing=1
done
if [ $seeds_missing -eq 1 ]; then
  rm -rf "$build/seeds"
  rm -rf "$build/seeds.tmp"
  "$build/fuzz_make_seeds" "$build/seeds.tmp" 200
  fuzz/support/make_zip_seeds.sh "$build/seeds.tmp/zip_reader"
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
