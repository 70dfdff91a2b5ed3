#!/bin/sh
# Remakes samples/sample.qobz: a 12-second, 640x480 movie at 24 frames per second of a photograph
# panned and zoomed, with a title that slides in and a spoken line, encoded by the project's own
# encoder. The pictures come from ffmpeg's zoompan and drawtext filters, the speech from espeak-ng,
# resampled by sox. The photograph and the font are Debian packages' files (see samples/README.md):
#   apt-get install lomiri-wallpapers-16.04 fonts-dejavu-core espeak-ng sox ffmpeg
# Build the tool first (scripts/setup.sh --native).
set -eu
cd "$(dirname "$0")/.."
tool=build/linux/tools/qobz
photo=/usr/share/backgrounds/seeding_by_Clements_Engelhardt.jpg
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
for need in "$tool" "$photo" "$font"; do
  if [ ! -e "$need" ]; then
    echo "make_sample.sh: $need is missing (see the comment at the top of this script)" >&2
    exit 1
  fi
done
fps=24
frames=288 # 12 seconds
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The speech, 22050 Hz mono, padded with silence to the movie's length.
espeak-ng -v en-gb -s 140 -w "$work/speech.wav" \
  "This is the sample movie. A photograph, panned and zoomed, with a title and a voice, encoded by our own encoder."
sox "$work/speech.wav" -r 22050 -c 1 -b 16 "$work/sound.wav" pad 1.0 12 trim 0 12 gain -n -3

# The photograph (5312x2988) scaled to 1280 pixels across, then a slow zoom from the whole height
# towards the dandelion on the left while panning right to left; the title slides in from the left
# during the first two seconds and the caption fades in later.
zoom="1+0.6*on/$frames"
pan_x="(iw-iw/zoom)*(0.75-0.6*on/$frames)"
pan_y="(ih-ih/zoom)*0.35"
title="drawtext=fontfile=$font:text='qobz sample':fontsize=44:fontcolor=white:borderw=3:bordercolor=black@0.6"
title="$title:x='min(40, -tw+(40+tw)*t/2)':y=36"
caption="drawtext=fontfile=$font:text='a photograph, panned and zoomed':fontsize=22:fontcolor=white"
caption="$caption:borderw=2:bordercolor=black@0.6:x=40:y=h-60:alpha='min(max((t-3)/1.5,0),1)'"
ffmpeg -hide_banner -loglevel error -loop 1 -framerate $fps -i "$photo" \
  -vf "scale=1280:-2,crop=960:720,zoompan=z='$zoom':x='$pan_x':y='$pan_y':d=1:s=640x480:fps=$fps,$title,$caption" \
  -frames:v $frames -pix_fmt yuv420p -f yuv4mpegpipe "$work/pictures.y4m"

"$tool" encode "$work/pictures.y4m" --audio "$work/sound.wav" -o samples/sample.qobz \
  --name "qobz sample" --info "A CC0 photograph panned and zoomed, with speech; made by samples/make_sample.sh." \
  --keyint 96 --spread 6000
"$tool" info samples/sample.qobz
