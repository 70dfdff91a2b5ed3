#!/bin/sh
# Builds and runs every test suite, each ending with ctest's summary: the native build, AddressSanitizer
# with UndefinedBehaviorSanitizer, ThreadSanitizer (the test programs of the threaded code) and the
# 32-bit Windows build under Wine; then the web viewer (WebAssembly) in headless Chromium. Fails when
# any suite fails. Needs the packages of scripts/setup.sh.
# Builds and tests run QB_JOBS jobs at a time (default: the cores, up to 6).
set -u
cd "$(dirname "$0")/.."

jobs=${QB_JOBS:-$(nproc)}
[ "$jobs" -le 6 ] || jobs=6
failed=""

configure() {
  mkdir -p build
  if ! cmake --preset "$1" >"build/configure-$1.log" 2>&1; then
    cat "build/configure-$1.log"
    return 1
  fi
}

suite() {
  preset=$1
  echo "=== suite $preset"
  configure "$preset" &&
    cmake --build --preset "$preset" -j"$jobs" &&
    ctest --preset "$preset" -j"$jobs"
}

# ThreadSanitizer runs only the programs its test preset selects; until those exist it has nothing to
# do, and only what it runs is built.
tsan_suite() {
  echo "=== suite linux-tsan"
  configure linux-tsan || return 1
  programs=$(ctest --preset linux-tsan -N 2>/dev/null | sed -n 's/^ *Test *#[0-9]*: *//p')
  if [ -z "$programs" ]; then
    echo "linux-tsan: no ThreadSanitizer test programs yet"
    return 0
  fi
  # shellcheck disable=SC2086
  cmake --build --preset linux-tsan -j"$jobs" --target $programs &&
    ctest --preset linux-tsan -j"$jobs"
}

# One wineserver serves every Windows test program; it ends by itself a minute after the last one.
windows_suite() {
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  wineserver -p60 2>/dev/null || true
  # Start the prefix's own services here, detached from everything, so that none of them inherits
  # (and holds open) the output of the build or of ctest.
  wineboot -i </dev/null >/dev/null 2>&1 || true
  suite mingw
}

# The web viewer: the WebAssembly build with the decoder tests run by Node, then the browser tests
# in headless Chromium against the native build of the linux suite (its tool and test helpers). The
# screenshot of the playing page and the other artifacts stay in build/web-tests.
web_suite() {
  echo "=== suite web"
  configure wasm &&
    cmake --build --preset wasm -j"$jobs" &&
    ctest --preset wasm -j"$jobs" &&
    node tests/web/browser_test.mjs --native build/linux --site build/wasm/web/site --out build/web-tests
}

# Runs a suite and says how long it took.
timed() {
  name=$1
  shift
  started=$(date +%s)
  if "$@"; then
    echo "=== $name passed in $(($(date +%s) - started)) s"
  else
    echo "=== $name FAILED after $(($(date +%s) - started)) s"
    failed="$failed $name"
  fi
}

timed linux suite linux
timed linux-asan suite linux-asan
timed linux-tsan tsan_suite
timed mingw windows_suite
timed web web_suite

if [ -n "$failed" ]; then
  echo "=== failed suites:$failed"
  exit 1
fi
echo "=== every suite passed"
