#!/usr/bin/env bash
# Installs what building and testing need on Debian, skipping what is already there.
# Native libraries come from apt; the build tools and pytest from pip. With --fuzz, only the
# fuzzing toolchain that fuzz/run.sh needs: clang 19 with libFuzzer and the sanitizer runtimes.
set -euo pipefail

apt_install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  local sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
}

if [ "${1:-}" = "--fuzz" ]; then
  apt_install_missing clang-19 libclang-rt-19-dev
  exit 0
fi

apt_install_missing g++ pkg-config libgtest-dev libfmt-dev libre2-dev
python3 -m pip install -q --disable-pip-version-check "scikit-build-core>=0.10" "cmake>=3.26" ninja pytest
