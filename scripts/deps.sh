#!/usr/bin/env bash
# Installs what building and testing need on Debian, skipping what is already there.
# Native libraries come from apt; the build tools and pytest from pip. With --fuzz, only the
# fuzzing toolchain that fuzz/run.sh needs: clang 19 with libFuzzer and the sanitizer runtimes;
# with --format, only clang-format 19 for scripts/check_format.sh.
#
# The Python tools go into the active virtual environment. Outside one, into the interpreter's
# own environment, unless it is Debian's python3, which refuses (PEP 668): then the script
# says so and leaves them; `pip install .` in a virtual environment fetches its build tools
# itself.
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
if [ "${1:-}" = "--format" ]; then
  apt_install_missing clang-format-19
  exit 0
fi

# zip and unzip (with zipinfo) judge the archives the tests write.
packages=(g++ pkg-config libgtest-dev libfmt-dev libre2-dev libdeflate-dev clang-format-19 zip unzip)
# The JDK the tests find (JAVA_HOME, else the one of the javac on PATH), 17 or later, compiles
# their Java fixtures, judges what we write (java -Xverify:all, javap, jar) and gives java.base
# from its jmods; Debian's headless JDK has all of them.
have_jdk() {
  local home=${JAVA_HOME:-}
  if [ -z "$home" ] || [ ! -e "$home/bin/javac" ]; then
    local javac
    javac=$(command -v javac) || return 1
    home=$(dirname "$(dirname "$(readlink -f "$javac")")")
  fi
  local tool
  for tool in javac java javap jar jmod; do
    [ -x "$home/bin/$tool" ] || return 1
  done
  [ -f "$home/jmods/java.base.jmod" ] || return 1
  local release
  release=$(sed -n 's/^JAVA_VERSION="\([0-9]*\).*/\1/p' "$home/release" 2>/dev/null)
  [ "${release:-0}" -ge 17 ]
}
have_jdk || packages+=(openjdk-17-jdk-headless)
# What a fresh machine's python3 may lack: the headers the module builds against, venv, pip.
python3 -c 'import os, sysconfig
os.stat(os.path.join(sysconfig.get_paths()["include"], "Python.h"))' 2>/dev/null ||
  packages+=(python3-dev)
python3 -c 'import ensurepip' 2>/dev/null || packages+=(python3-venv)
python3 -m pip --version >/dev/null 2>&1 || packages+=(python3-pip)
apt_install_missing "${packages[@]}"

externally_managed=$(python3 -c 'import os, sys, sysconfig
print(int(sys.prefix == sys.base_prefix and
          os.path.exists(os.path.join(sysconfig.get_paths()["stdlib"], "EXTERNALLY-MANAGED"))))')
if [ "$externally_managed" = 1 ]; then
  echo "deps.sh: python3 is the system's; for the Python tools, first:" \
    "python3 -m venv .venv && . .venv/bin/activate" >&2
  exit 0
fi
python3 -m pip install -q --disable-pip-version-check \
  "scikit-build-core>=0.10" "cmake>=3.26" ninja pytest
