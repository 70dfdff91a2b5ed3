#!/bin/sh
# Builds the libFuzzer programs (clang, AddressSanitizer and UndefinedBehaviorSanitizer, the library
# instrumented too), runs every target for a short while on a scratch copy of its corpus, then
# replays the committed corpora and regressions. Fails when a target finds a crash (the input is left
# under build/fuzz/artifacts/<target>/) or a replay fails.
#
#   scripts/fuzz-smoke.sh [SECONDS]     seconds per target, 60 unless given; targets run in parallel
#
# Environment: FUZZ_JOBS (build parallelism, 6), FUZZ_BUILD (build directory, build/fuzz).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${FUZZ_BUILD:-$root/build/fuzz}
jobs=${FUZZ_JOBS:-6}
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DQB_BUILD_FUZZERS=ON -DQB_BUILD_TESTS=OFF -DQB_BUILD_TOOLS=OFF -DQB_WERROR=ON >/dev/null
cmake --build "$build" -j"$jobs"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

targets=$("$build/fuzz/qobz_fuzz_replay" --list)
pids=""
for target in $targets; do
  work="$build/smoke/$target"
  artifacts="$build/artifacts/$target"
  rm -rf "$work"
  mkdir -p "$work" "$artifacts"
  dict=""
  if [ -f "$root/fuzz/$target.dict" ]; then dict="-dict=$root/fuzz/$target.dict"; fi
  seeds="$root/fuzz/corpus/$target"
  [ -d "$seeds" ] || seeds=""
  # New inputs go to the scratch folder; the committed corpus is only read.
  "$build/fuzz/${target}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -max_len=65536 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" $dict "$work" $seeds >"$build/smoke/$target.log" 2>&1 &
  pids="$pids $target:$!"
done

status=0
for entry in $pids; do
  target=${entry%%:*}
  if wait "${entry#*:}"; then
    echo "$target: $(grep -E '^(stat::number_of_executed_units|cov:)' "$build/smoke/$target.log" | tr '\n' ' ')"
    grep -m1 -E '^#[0-9]+.*DONE' "$build/smoke/$target.log" || true
  else
    echo "$target: FAILED, see $build/smoke/$target.log and $build/artifacts/$target/" >&2
    status=1
  fi
done

"$build/fuzz/qobz_fuzz_replay" --tree "$root/fuzz/corpus" "$root/fuzz/regressions" | tail -n 1 || status=1
exit $status
