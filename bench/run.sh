#!/usr/bin/env bash
# Benchmarks reading, writing and lifting java.base: extracts it from the installed JDK into
# bench/corpus (once), builds the benchmarks in Release and runs the class-file and model
# benchmarks.
# Extra arguments go to the benchmark (--passes N, --warmup N).
set -euo pipefail
cd "$(dirname "$0")/.."

corpus=bench/corpus/java.base
if [ ! -d "$corpus" ]; then
  javac_path=$(command -v javac) || { echo "run.sh: no JDK (javac) on PATH" >&2; exit 1; }
  java_home=${JAVA_HOME:-$(dirname "$(dirname "$(readlink -f "$javac_path")")")}
  mkdir -p bench/corpus
  rm -rf "$corpus.tmp"
  "$java_home/bin/jmod" extract --dir "$corpus.tmp" "$java_home/jmods/java.base.jmod"
  mv "$corpus.tmp" "$corpus"
fi

cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUORVANE_BUILD_BENCH=ON \
  -DQUORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench -j "${JOBS:-8}" --target bench_classfile bench_model >/dev/null
build/bench/bench_classfile "$corpus/classes" "$@"
exec build/bench/bench_model "$corpus/classes" "$@"
