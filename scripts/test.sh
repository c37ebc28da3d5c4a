#!/usr/bin/env bash
# Builds and runs every test: engine tests (plain and under sanitizers), a short run of every
# fuzz target, then the installed package's Python tests. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
jobs=$(nproc)

configure_and_test() {  # build dir, extra cmake args...
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DQUORVANE_BUILD_TESTS=ON "$@" >/dev/null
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
python3 -m pip install -q --disable-pip-version-check .
python3 -m pytest -q tests/python
