#!/usr/bin/env bash
# Installs what building and testing need on Debian, skipping what is already there.
# Native libraries come from apt; the build tools and pytest from pip.
set -euo pipefail

apt_packages=(g++ pkg-config libgtest-dev libfmt-dev)
missing=()
for p in "${apt_packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi

python3 -m pip install -q --disable-pip-version-check "scikit-build-core>=0.10" "cmake>=3.26" ninja pytest
