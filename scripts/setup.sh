#!/bin/sh
# Installs the Debian packages that building, testing and the tool need, when they are missing, then
# builds the native library, tests and tool. Running it again changes nothing that is in place.
#
#   scripts/setup.sh             everything: native, sanitizer, Windows (Wine) and web builds
#   scripts/setup.sh --native    only what the native build and the tool need
#   scripts/setup.sh --no-build  install only
# Builds run QB_JOBS jobs at a time (default: the cores, up to 6).
set -eu
cd "$(dirname "$0")/.."

native_only=0
build=1
for argument in "$@"; do
  case $argument in
    --native) native_only=1 ;;
    --no-build) build=0 ;;
    -h|--help) sed -n '2,9p' "$0"; exit 0 ;;
    *) echo "setup.sh: unknown option $argument" >&2; exit 2 ;;
  esac
done

# The native build, its tests and the tool (window, sound, PNG and WAV output, headless runs).
native_packages="cmake ninja-build g++ make pkg-config git googletest libgtest-dev libbenchmark-dev
  valgrind libsdl2-dev libpng-dev libsndfile1-dev xvfb xauth x11-apps imagemagick"
# The sanitizer suites (clang and its runtimes) and the 32-bit Windows build with its hosts under Wine.
full_packages="clang libclang-rt-14-dev lld llvm g++-mingw-w64-i686 wine wine32:i386"
# Making and checking the Debian packages (dpkg-shlibdeps and file for cpack's dependency scan).
full_packages="$full_packages dpkg-dev file"
# The 64-bit Windows build, its Microsoft-ABI hosts and the Windows tool (stb's image reader and writer).
full_packages="$full_packages g++-mingw-w64-x86-64-posix wine64 libstb-dev zip"
# The Python module's tests (pytest; NumPy and Pillow are used when present) and its installation.
full_packages="$full_packages python3 python3-pytest python3-numpy python3-pil python3-setuptools python3-pip"
# The web viewer's WebAssembly build and its tests in headless Chromium, driven by Node.
full_packages="$full_packages emscripten chromium nodejs"

# The ARM64 cross build, and qemu's user-mode emulator, which runs its tests.
full_packages="$full_packages g++-aarch64-linux-gnu libc6-dev-arm64-cross qemu-user"
# The encoder's quality comparison with a baseline still-image coder (cjpeg and djpeg).
full_packages="$full_packages libjpeg-turbo-progs"

packages=$native_packages
if [ "$native_only" -eq 0 ]; then
  packages="$packages $full_packages"
fi

as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    echo "setup.sh: installing packages needs root (or sudo): $*" >&2
    exit 1
  fi
}

installed() {
  [ "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" = installed ]
}

missing=""
for package in $packages; do
  installed "$package" || missing="$missing $package"
done

if [ -n "$missing" ]; then
  echo "setup.sh: installing$missing"
  case " $missing " in
    *:i386*)
      if ! dpkg --print-foreign-architectures | grep -qx i386; then
        as_root dpkg --add-architecture i386
      fi ;;
  esac
  as_root apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing
else
  echo "setup.sh: every package is in place"
fi

# Parallel jobs: QB_JOBS, or the machine's cores up to 6.
jobs=${QB_JOBS:-$(nproc)}
[ "$jobs" -le 6 ] || jobs=6

if [ "$build" -eq 1 ]; then
  cmake --preset linux
  cmake --build --preset linux -j"$jobs"
fi
