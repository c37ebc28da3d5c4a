#!/usr/bin/env bash
# Configures and builds DIR (relative to the repository) as a fuzz build: clang 19 with
# libFuzzer's coverage instrumentation and the address and undefined-behaviour sanitizers, at
# -O1 with line tables. Further arguments go to CMake; scripts/test.sh adds the engine tests
# (-DQUORVANE_BUILD_TESTS=ON), so that its sanitized tests and its fuzz run share one build.
#
#   fuzz/build.sh DIR [CMAKE_ARG...]
set -euo pipefail
cd "$(dirname "$0")/.."

build=$1
shift

scripts/deps.sh --fuzz
cmake -S . -B "$build" -G Ninja -DQUORVANE_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++-19 \
  -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-O1 -gline-tables-only" \
  -DQUORVANE_WERROR="${QUORVANE_WERROR:-OFF}" "$@" >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}"
