#!/bin/sh
# Fails when a tracked C or C++ source differs from what the project's .clang-format makes of it.
# Run clang-format -i on the files it names to fix them.
set -eu
cd "$(dirname "$0")/.."

# shellcheck disable=SC2046
if git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' ':!fuzz/corpus/*' ':!fuzz/regressions/*' |
  xargs -0 clang-format --dry-run --Werror; then
  echo "check-format: every tracked C and C++ source is formatted"
else
  echo "check-format: run clang-format -i on the files above" >&2
  exit 1
fi
