#!/usr/bin/env bash
# Checks that the tracked C++ sources are formatted with the repository's .clang-format.
# Lists each file that clang-format-19 would change, then the count; exits 1 if there is any.
# `clang-format-19 -i FILE` fixes one. With --report, lists them but exits 0.
set -euo pipefail
cd "$(dirname "$0")/.."

command -v clang-format-19 >/dev/null || scripts/deps.sh --format

mapfile -t files < <(git ls-files -- 'engine/*.cpp' 'engine/*.hpp' 'python/*.cpp' 'python/*.hpp' \
  'tests/*.cpp' 'tests/*.hpp' 'fuzz/*.cpp' 'fuzz/*.hpp' 'bench/*.cpp' 'bench/*.hpp')

failing=0
for f in "${files[@]}"; do
  [ -f "$f" ] || continue  # deleted but not yet committed
  if ! clang-format-19 --style=file --dry-run --Werror "$f" >/dev/null 2>&1; then
    echo "not formatted: $f"
    failing=$((failing + 1))
  fi
done
echo "format check: $failing of ${#files[@]} files not formatted"
[ "$failing" -eq 0 ] || [ "${1:-}" = "--report" ]
