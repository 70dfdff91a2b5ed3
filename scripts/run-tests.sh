#!/bin/sh
# Builds and runs every test suite, each ending with ctest's summary: the native build, the Release
# build (-O3, warnings as errors), the Debian packages (tests/install/check_packages.sh), AddressSanitizer with UndefinedBehaviorSanitizer,
# ThreadSanitizer (the test programs of the threaded code), the 32-bit and 64-bit Windows builds
# under Wine, the web viewer (WebAssembly) in headless Chromium, the ARM64 build under qemu and the
# portable build (reference paths only). Fails when any suite fails.
# Needs the packages of scripts/setup.sh.
# Builds and tests run QB_JOBS jobs at a time (default: the cores, up to 6).
set -u
cd "$(dirname "$0")/.."

jobs=${QB_JOBS:-$(nproc)}
[ "$jobs" -le 6 ] || jobs=6
failed=""

# Warnings are errors here (the presets leave them warnings for users' compilers).
configure() {
  mkdir -p build
  if ! cmake --preset "$1" -DQB_WERROR=ON >"build/configure-$1.log" 2>&1; then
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

# The 64-bit Windows build under Wine's 64-bit loader, served by the same wineserver and prefix.
windows64_suite() {
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  wineserver -p60 2>/dev/null || true
  wineboot -i </dev/null >/dev/null 2>&1 || true
  suite mingw64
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

# The ARM64 build: every test program runs under qemu-aarch64 with the cross sysroot.
aarch64_suite() {
  suite linux-aarch64
}

# The reference paths on their own (no fast kernels), then the configure-time refusal of a
# big-endian target: clang aimed at s390x, compiling only, since no big-endian C library is installed.
portable_suite() {
  suite linux-portable || return 1
  log=build/configure-big-endian.log
  rm -rf build/big-endian
  if cmake -S . -B build/big-endian -G Ninja -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=s390x \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER_TARGET=s390x-linux-gnu \
    -DCMAKE_CXX_COMPILER_TARGET=s390x-linux-gnu -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY >"$log" 2>&1; then
    echo "big-endian target: configured where it must be refused"
    return 1
  fi
  if ! grep -q "qobz needs a little-endian target" "$log"; then
    cat "$log"
    return 1
  fi
  echo "big-endian target: refused at configure time"
}

# The Debian packages: made, installed with apt-get, used and removed again (root or sudo only;
# QB_SKIP_PACKAGES=1 leaves them out).
packages_suite() {
  echo "=== suite packages"
  if [ "${QB_SKIP_PACKAGES:-0}" = 1 ]; then
    echo "packages: skipped (QB_SKIP_PACKAGES=1)"
    return 0
  fi
  QB_JOBS=$jobs tests/install/check_packages.sh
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
# The optimiser's own warnings (GCC's -O3 bounds analysis) stop the build here before a user's would.
timed linux-release suite linux-release
timed packages packages_suite
timed linux-asan suite linux-asan
timed linux-tsan tsan_suite
timed mingw windows_suite
timed mingw64 windows64_suite
timed web web_suite
timed linux-aarch64 aarch64_suite
timed linux-portable portable_suite

if [ -n "$failed" ]; then
  echo "=== failed suites:$failed"
  exit 1
fi
echo "=== every suite passed"
