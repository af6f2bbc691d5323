#!/usr/bin/env bash
# Fails, naming the files, when a tracked C++ source differs from what clang-format makes of it.
set -uo pipefail
format=${1:-clang-format}
out=$(git ls-files -z '*.cpp' '*.h' '*.hpp' | xargs -0 -P2 -n40 "$format" --dry-run -Werror 2>&1)
if [ -n "$out" ]; then
  echo "not formatted (run clang-format -i on these files):"
  grep -oE '^[^:]+\.(cpp|h|hpp)' <<<"$out" | sort -u | sed 's/^/  /'
  exit 1
fi
