#!/bin/sh
# Fails when a tracked source file has trailing spaces, a tab, or no newline at its end.
set -eu
cd "$(dirname "$0")/.."

sources='*.c *.cc *.cpp *.h *.hpp *.cmake CMakeLists.txt *.json *.sh *.md *.def *.map *.py *.txt .clang-format .ci/run'
status=0

# shellcheck disable=SC2086
if git grep -n -I -E ' +$' -- $sources; then
  echo "check-whitespace: trailing spaces above" >&2
  status=1
fi
# shellcheck disable=SC2086
if git grep -n -I -P '\t' -- $sources; then
  echo "check-whitespace: tabs above" >&2
  status=1
fi
# shellcheck disable=SC2086
for file in $(git ls-files -- $sources); do
  if [ -s "$file" ] && [ "$(tail -c 1 "$file" | od -An -c | tr -d ' ')" != '\n' ]; then
    echo "$file: no newline at the end" >&2
    status=1
  fi
done
[ "$status" -ne 0 ] || echo "check-whitespace: every tracked source is clean"
exit "$status"
