#!/bin/sh
# Counts the instructions the picture kernels execute on 64-bit Arm at each processor level, under
# qemu-aarch64 run one instruction per translation block with every block's execution logged.
# Each figure is the difference between two runs of bench/kernel_count.cpp's driver with different
# repeat counts, divided by the difference, so start-up and set-up cancel out. Builds the driver in
# build/linux-aarch64-count; takes a few minutes.
set -eu
cd "$(dirname "$0")/.."

dir=build/linux-aarch64-count
jobs=${QB_JOBS:-$(nproc)}
[ "$jobs" -le 6 ] || jobs=6
cmake --preset linux-aarch64 -B "$dir" -DQB_BUILD_BENCH=ON >"$dir.log" 2>&1 || { cat "$dir.log"; exit 1; }
cmake --build "$dir" -j"$jobs" --target qobz_kernel_count >>"$dir.log" 2>&1 || { cat "$dir.log"; exit 1; }

# The photograph's I-frame, encoded once without counting.
payload=$dir/photograph.ifrm
qemu-aarch64 -L /usr/aarch64-linux-gnu "$dir/bench/qobz_kernel_count" encode "$payload"

# Instructions executed by one run: kernel, level mask, repeats.
run() {
  qemu-aarch64 -L /usr/aarch64-linux-gnu -singlestep -d exec,nochain -D /dev/stderr \
    "$dir/bench/qobz_kernel_count" "$1" "$2" "$3" "$payload" 2>&1 >/dev/null | grep -c '^Trace'
}

# Instructions per repeat: kernel, level mask, repeats of the shorter run.
per_repeat() {
  a=$(run "$1" "$2" "$3")
  b=$(run "$1" "$2" $(($3 * 2)))
  echo $(((b - a) / $3))
}

printf '%-20s %-10s %12s %12s %12s %9s %9s\n' kernel unit reference portable neon "ref/neon" "port/neon"
measure() {
  reference=$(per_repeat "$1" 0 "$3")
  portable=$(per_repeat "$1" 1 "$3")
  neon=$(per_repeat "$1" 17 "$3")
  printf '%-20s %-10s %12d %12d %12d %9s %9s\n' "$1" "$2" "$reference" "$portable" "$neon" \
    "$(echo "scale=2; $reference / $neon" | bc)" "$(echo "scale=2; $portable / $neon" | bc)"
}
measure reconstruct-dense macroblock 100
measure reconstruct-sparse macroblock 100
measure reconstruct-dc macroblock 100
measure iframe frame 1
measure rgb555 frame 1
measure xrgb32 frame 1
