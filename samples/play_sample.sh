#!/bin/sh
# Plays the bundled sample movie once: in a window when a display is available, otherwise (or when
# the window cannot be opened) it exports the movie's pictures, sound and description and says where
# they are. Run scripts/setup.sh --native first, which builds the tool.
set -eu
cd "$(dirname "$0")/.."
tool=build/linux/tools/qobz
movie=samples/sample.qobz
if [ ! -x "$tool" ]; then
  echo "play_sample.sh: $tool is missing; build it with scripts/setup.sh --native" >&2
  exit 1
fi
"$tool" info "$movie"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  if "$tool" play "$movie"; then
    exit 0
  fi
  echo "play_sample.sh: the window could not be used; exporting instead"
fi
out=build/sample-export
rm -rf "$out"
mkdir -p "$out"
"$tool" info --json "$movie" > "$out/info.json"
"$tool" export "$movie" --png "$out/pictures" --wav "$out/sound.wav"
echo "No display to play on, so the sample was exported:"
echo "  pictures:    $out/pictures/ ($(ls "$out/pictures" | wc -l) PNG files, one per frame)"
echo "  sound:       $out/sound.wav"
echo "  description: $out/info.json"
