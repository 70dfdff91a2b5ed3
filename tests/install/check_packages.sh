#!/bin/sh
# The Debian packages as a user gets them: makes them (linux-package preset, cpack), checks their
# names, contents and dependencies, installs them on this machine with apt-get, runs the installed
# tool, builds the example host against the installed packages with find_package and with
# pkg-config and plays the sample movie with it (check_packages.cmake), and removes the packages
# again, also when a check fails. Installing needs root or sudo without a password; otherwise, or
# when a qobz package is installed already, the check is skipped and says why.
# Builds run QB_JOBS jobs at a time (default 2).
set -eu
cd "$(dirname "$0")/../.."
# Every package cmake/QobzPackage.cmake makes; a new one is added here too, with its checks below.
packages="libqobz0 libqobz-dev qobz-tools python3-qobz"

if [ "$(id -u)" -eq 0 ]; then
  sudo=""
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  sudo="sudo -n"
else
  echo "check-packages: SKIPPED: installing the packages needs root or sudo without a password"
  exit 0
fi
for p in $packages; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    echo "check-packages: SKIPPED: $p is installed on this machine already; it is left alone"
    exit 0
  fi
done

build=build/linux-package
mkdir -p build
cmake --preset linux-package -DQB_WERROR=ON >build/configure-linux-package.log 2>&1 ||
  { cat build/configure-linux-package.log; exit 1; }
cmake --build --preset linux-package -j"${QB_JOBS:-2}"
rm -rf "$build/packages"
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log"; exit 1; }

fail() {
  echo "check-packages: $*" >&2
  exit 1
}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
debarch() { if [ "$1" = python3-qobz ]; then echo all; else echo "$arch"; fi; }
for p in $packages; do
  [ -f "$build/packages/${p}_${version}-1_$(debarch "$p").deb" ] || fail "no package $p: $(ls "$build/packages")"
done
# shellcheck disable=SC2086
[ "$(find "$build/packages" -maxdepth 1 -name '*.deb' | wc -l)" -eq "$(set -- $packages; echo $#)" ] || fail "unexpected packages: $(ls "$build/packages")"
deb() { echo "$build/packages/${1}_${version}-1_$(debarch "$1").deb"; }
field() { dpkg-deb -f "$(deb "$1")" "$2"; }
contents() { dpkg-deb -c "$(deb "$1")" | awk '{print $6}'; }
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

# What each package holds and needs.
contents libqobz0 | grep -qx "./usr/lib/$multiarch/libqobz.so.$version" || fail "libqobz0 lacks the library"
contents libqobz0 | grep -q "include\|\.pc$\|cmake\|bin/" && fail "libqobz0 holds development files or programs"
for f in usr/include/qobz/qobz.h usr/include/qobz/qobz_c.h "usr/lib/$multiarch/libqobz.so" \
  "usr/lib/$multiarch/pkgconfig/qobz.pc" "usr/lib/$multiarch/cmake/qobz/qobzConfig.cmake"; do
  contents libqobz-dev | grep -qx "./$f" || fail "libqobz-dev lacks /$f"
done
contents qobz-tools | grep -qx "./usr/bin/qobz" || fail "qobz-tools lacks /usr/bin/qobz"
contents qobz-tools | grep -q "lib/\|include/" && fail "qobz-tools holds library files"
field libqobz0 Depends | grep -q "libc6" || fail "libqobz0 depends on: $(field libqobz0 Depends)"
field libqobz-dev Depends | grep -qx "libqobz0 (= $version-1)" || fail "libqobz-dev depends on: $(field libqobz-dev Depends)"
for d in libsdl2 libpng libsndfile; do
  field qobz-tools Depends | grep -q "$d" || fail "qobz-tools does not depend on $d: $(field qobz-tools Depends)"
done
contents python3-qobz | grep -qx "./usr/lib/python3/dist-packages/qobz/__init__.py" ||
  fail "python3-qobz lacks the module"
field python3-qobz Depends | grep -q "libqobz0 (= $version-1)" || fail "python3-qobz depends on: $(field python3-qobz Depends)"
dpkg-deb --ctrl-tarfile "$(deb libqobz0)" | tar -xO ./shlibs | grep -q "^libqobz 0 libqobz0" ||
  fail "libqobz0 has no shlibs file"

# Everything the build installs is in one of the packages (an install rule outside the components
# of cmake/QobzPackage.cmake would be left out of them).
staging="$build/staging"
rm -rf "$staging"
DESTDIR="$PWD/$staging" cmake --install "$build" >/dev/null
(cd "$staging" && find . ! -type d | sort) >"$build/installed.txt"
for p in $packages; do contents "$p"; done | grep -v '/$' | sed 's/ ->.*//' | sort >"$build/packaged.txt"
diff "$build/installed.txt" "$build/packaged.txt" >/dev/null ||
  fail "installed and packaged files differ:
$(diff "$build/installed.txt" "$build/packaged.txt")"

# Installed on this machine, used, and removed again.
remove() {
  # shellcheck disable=SC2086
  $sudo apt-get remove --purge -y -o DPkg::Lock::Timeout=300 $packages >"$build/apt-remove.log" 2>&1 ||
    { cat "$build/apt-remove.log"; echo "check-packages: removing the packages failed" >&2; }
}
trap remove EXIT
trap 'exit 1' INT TERM HUP
# shellcheck disable=SC2086,SC2046
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -o DPkg::Lock::Timeout=300 \
  $(for p in $packages; do echo "./$(deb "$p")"; done) >"$build/apt-install.log" 2>&1 ||
  { cat "$build/apt-install.log"; fail "apt-get install failed"; }
/usr/bin/qobz --version | grep -q "^qobz $version" || fail "the installed tool says: $(/usr/bin/qobz --version)"
/usr/bin/qobz info samples/sample.qobz >/dev/null || fail "the installed tool cannot read the sample"
# The installed module finds the installed library by itself.
sample="$PWD/samples/sample.qobz"
frames=$(cd / && env -u QOBZ_LIBRARY -u PYTHONPATH /usr/bin/python3 -c \
  "import qobz, sys; m = qobz.open(sys.argv[1]); print(m.info.frame_count)" "$sample") ||
  fail "the installed Python module cannot play the sample"
[ "$frames" = "$(/usr/bin/qobz info samples/sample.qobz --json | sed -n 's/^ *"frames": \([0-9]*\),*$/\1/p')" ] ||
  fail "the installed Python module counts $frames frames"
cmake -DSOURCE_DIR="$PWD" -DWORK_DIR="$PWD/$build/hosts" -DMULTIARCH="$multiarch" \
  -DREFERENCE="$PWD/build/linux/examples/play_movie" -P tests/install/check_packages.cmake
trap - EXIT INT TERM HUP
remove
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" && fail "$p is still installed"
done
echo "check-packages: $packages made, installed, used and removed"
