#!/usr/bin/env bash
# Builds and runs every test: engine tests (plain and under sanitizers), a short run of every
# fuzz target, then the installed package's Python tests, after a check of the C++ formatting.
# Every build treats warnings as errors. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
jobs=${JOBS:-$(nproc)}
export QUORVANE_WERROR=ON  # read by fuzz/run.sh too

echo "== C++ formatting"
scripts/check_format.sh

configure_and_test() {  # build dir, extra cmake args...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DQUORVANE_BUILD_TESTS=ON -DQUORVANE_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
}

echo "== engine tests"
configure_and_test build/tests -DCMAKE_BUILD_TYPE=Release
echo "== engine tests under address and undefined-behaviour sanitizers"
configure_and_test build/sanitize -DCMAKE_BUILD_TYPE=Debug -DQUORVANE_SANITIZE=ON
echo "== fuzz targets, briefly"
fuzz/run.sh 20

echo "== python package"
python3 -m pip install -q --disable-pip-version-check --config-settings=cmake.define.QUORVANE_WERROR=ON .
python3 -m pytest -q tests/python
