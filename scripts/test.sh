#!/usr/bin/env bash
# Builds and runs every test, after a check of the C++ formatting: one clang build under address
# and undefined-behaviour sanitizers runs the engine tests and then every fuzz target briefly;
# the package, built as `pip install .` builds it with the probe extensions beside it, runs the
# probes' tests and then the Python tests. Every build treats warnings as errors. Exits non-zero
# on any failure, a run of no test included.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
export JOBS=${JOBS:-$(nproc)}  # read by fuzz/build.sh too
export QUORVANE_WERROR=ON      # likewise

phase() { printf '== %s  [%d s]\n' "$*" "$SECONDS"; }

run_ctest() {  # build dir
  ctest --test-dir "$1" --output-on-failure --no-tests=error -j "$JOBS"
}

phase "C++ formatting"
scripts/check_format.sh

sanitized=build/sanitize-clang
phase "clang build under address and undefined-behaviour sanitizers: engine tests, fuzz targets"
fuzz/build.sh "$sanitized" -DQUORVANE_BUILD_TESTS=ON
phase "engine tests, sanitized"
run_ctest "$sanitized"
phase "fuzz targets, briefly, from the same build"
fuzz/run.sh --build "$sanitized" 20

# A build directory of its own, so a user's `pip install .` never finds the probes' option in
# its cache; the probes are never installed, so the package is the same.
module=build/module
phase "python package, with the probe extensions beside it"
CMAKE_BUILD_PARALLEL_LEVEL=$JOBS python3 -m pip install -q --disable-pip-version-check \
  --config-settings=build-dir="$module" --config-settings=cmake.define.QUORVANE_WERROR=ON \
  --config-settings=cmake.define.QUORVANE_BUILD_PROBES=ON .
phase "probe extensions' tests"
run_ctest "$module"
phase "python tests"
python3 -m pytest -q tests/python
phase "all passed"
