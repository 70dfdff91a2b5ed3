#!/bin/sh
# The I-frame anchor table: our I-frames against cjpeg 4:2:0 at equal bits per pixel, on the
# photograph fixture (at 320x208, and mirrored at its own scale to 640x480) and on one frame of
# ffmpeg's testsrc2 colour bars. Needs cjpeg, djpeg and ffmpeg.
#   bench/iframe_anchor.sh [build directory] [extra arguments for qobz_iframe_anchor]
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/linux}
[ $# -gt 0 ] && shift
tool=$build/bench/qobz_iframe_anchor
if [ ! -x "$tool" ]; then
  echo "iframe_anchor.sh: $tool not built (cmake --build --preset linux --target qobz_iframe_anchor)" >&2
  exit 1
fi
for program in cjpeg djpeg ffmpeg; do
  command -v $program >/dev/null || { echo "iframe_anchor.sh: $program not found" >&2; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
photo=$root/tests/fixtures/photo/coffee_320x208.ppm
ffmpeg -loglevel error -i "$photo" -filter_complex \
  "[0]split[a][b];[b]hflip[c];[a][c]hstack,split=3[d][e][f];[e]vflip[g];[d][g][f]vstack=3,crop=640:480:0:0" \
  -frames:v 1 "$work/coffee_mirrored_640x480.ppm"
ffmpeg -loglevel error -f lavfi -i testsrc2=size=640x480 -frames:v 1 "$work/testsrc2_640x480.ppm"
"$tool" "$@" "$photo" "$work/coffee_mirrored_640x480.ppm" "$work/testsrc2_640x480.ppm"
