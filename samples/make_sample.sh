#!/bin/sh
# Remakes samples/sample.qobz: draws the pictures and the sound (draw_sample.py, Python 3 standard
# library only) and encodes them with the project's own encoder. Build the tool first
# (scripts/setup.sh --native). The frame lists are capped so that the larger P-frames travel as
# cfrm pieces spread over the frames before them.
set -eu
cd "$(dirname "$0")/.."
tool=build/linux/tools/qobz
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 samples/draw_sample.py "$work/sample.y4m" "$work/sample.wav"
"$tool" encode "$work/sample.y4m" --audio "$work/sample.wav" -o samples/sample.qobz \
  --name "qobz sample" --info "Drawn by samples/draw_sample.py; free to copy and share." \
  --keyint 75 --lambda 100 --spread 2400
"$tool" info samples/sample.qobz
