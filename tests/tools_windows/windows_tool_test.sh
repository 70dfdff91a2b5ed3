#!/bin/sh
# The Windows tool as a user runs it, under Wine, on paths that are not ASCII: info on the sample,
# export of the sample compared byte for byte with the library, encode from its first 40 pictures and
# their sound, and the encoder's output looked at and exported again; a padded picture cropped to its
# visible size; then the error paths.
# Usage: windows_tool_test.sh RUNNER QOBZ_EXE EXPORT_CHECK_EXE SAMPLE SCRATCH_DIR
set -u
runner=$1 tool=$2 check=$3 sample=$4 scratch=$5
failures=0
fail() {
  echo "FAILED: $*"
  failures=$((failures + 1))
}
# expect STATUS TEXT COMMAND...: the command exits with STATUS and its output contains TEXT.
expect() {
  status=$1 text=$2
  shift 2
  output=$("$@" 2>&1)
  got=$?
  [ "$got" -eq "$status" ] || fail "exit status $got, not $status: $*"
  case $output in
    *"$text"*) ;;
    *) fail "no '$text' in the output of: $*"; echo "$output" ;;
  esac
}

rm -rf "$scratch"
dir="$scratch/Prüfung 日本"
mkdir -p "$dir" || exit 1
cp "$sample" "$dir/Beispiel_é.qobz"
movie="$dir/Beispiel_é.qobz"

# The sample's frame count and picture size, as info tells them.
summary=$("$runner" "$tool" info "$movie" 2>&1) || fail "info failed on the sample: $summary"
frames=$(echo "$summary" | sed -n 's/^ *frames: \([0-9]*\).*/\1/p')
size=$(echo "$summary" | sed -n 's/^ *track 0: video, number [0-9]*, \([0-9]*x[0-9]*\),.*/\1/p')
width=${size%x*} height=${size#*x}
[ -n "$frames" ] && [ -n "$width" ] && [ -n "$height" ] || { fail "info names no frame count or size"; exit 1; }
expect 0 '"frames"' "$runner" "$tool" info "$movie" --json
expect 0 "$frames PNG files" "$runner" "$tool" export "$movie" --png "$dir/Bilder ü" --wav "$dir/Ton ü.wav"
"$runner" "$check" "$movie" "$dir/Bilder ü" "$dir/Ton ü.wav" "$frames" || fail "the sample's export differs from the library"

# The encoder's input: the first 40 frames and their sound.
expect 0 "40 PNG files" "$runner" "$tool" export "$movie" --frames 0:40 --png "$dir/Anfang" --wav "$dir/Anfang.wav"
encoded="$dir/Film 日本.qobz"
expect 0 "40 frames" "$runner" "$tool" encode "$dir/Anfang/track0-%06d.png" --audio "$dir/Anfang.wav" --fps 15 \
  --keyint 20 -o "$encoded"
expect 0 "frames: 40" "$runner" "$tool" info "$encoded"
expect 0 "40 PNG files" "$runner" "$tool" export "$encoded" --png "$dir/zurück" --wav "$dir/zurück.wav"
"$runner" "$check" "$encoded" "$dir/zurück" "$dir/zurück.wav" 40 || fail "the encoder output's export differs"

# Streamed from the file by the library itself, which takes the path as UTF-8.
expect 0 "3 PNG files" "$runner" "$tool" export "$movie" --from-file --frames 0:3 --png "$dir/gestreamt"
cmp "$dir/gestreamt/track0-000002.png" "$dir/Bilder ü/track0-000002.png" || fail "--from-file exported other pictures"

# A Windows path with backslashes and a drive letter, as users type them.
windows_dir=$(winepath -w "$dir" 2>/dev/null)
expect 0 "1 WAV file" "$runner" "$tool" export "$movie" --frames 0:3 --wav "$windows_dir\\drei.wav"
[ -s "$dir/drei.wav" ] || fail "no drei.wav written through the Windows path $windows_dir"
ls -a "$dir" | grep -q part && fail "a temporary file was left behind"

# Standard output carries bytes unchanged: the stream header line, then two 4:4:4 frames.
"$runner" "$tool" export "$movie" --y4m - --frames 0:2 >"$scratch/stream.y4m" 2>/dev/null
header=$(head -n 1 "$scratch/stream.y4m")
bytes=$(wc -c <"$scratch/stream.y4m")
case $header in "YUV4MPEG2 W$width H$height "*) ;; *) fail "--y4m - began with '$header'" ;; esac
[ "$bytes" -eq $((${#header} + 1 + 2 * (6 + width * height * 3))) ] || fail "--y4m - wrote $bytes bytes to standard output"

# A picture of 70x38, padded to 80x48 by the encoder: info shows both sizes, export writes the visible
# size, and --coded-size the whole picture. png_size reads the width and height of a PNG's header.
odd="$dir/Ungerade.y4m"
{
  printf 'YUV4MPEG2 W70 H38 F10:1 Cmono\n'
  for i in 1 2; do printf 'FRAME\n'; head -c 2660 /dev/zero | tr '\0' '\140'; done
} >"$odd"
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ print $3 * 256 + $4 "x" $7 * 256 + $8 }'; }
expect 0 "2 frames" "$runner" "$tool" encode "$odd" -o "$dir/Ungerade.qobz"
expect 0 "80x48 (visible 70x38)" "$runner" "$tool" info "$dir/Ungerade.qobz"
expect 0 "2 PNG files" "$runner" "$tool" export "$dir/Ungerade.qobz" --png "$dir/Ungerade"
[ "$(png_size "$dir/Ungerade/track0-000001.png")" = 70x38 ] || fail "the padded movie's pictures are not 70x38"
expect 0 "2 PNG files" "$runner" "$tool" export "$dir/Ungerade.qobz" --coded-size --png "$dir/Ganz"
[ "$(png_size "$dir/Ganz/track0-000001.png")" = 80x48 ] || fail "--coded-size does not give 80x48 pictures"

expect 1 "Fehlt_ü.qobz" "$runner" "$tool" info "$dir/Fehlt_ü.qobz"
expect 1 "not a WAV file" "$runner" "$tool" encode "$dir/Anfang/track0-%06d.png" --audio "$movie" -o "$dir/x.qobz"
expect 1 "no player" "$runner" "$tool" play "$movie"
[ -e "$dir/x.qobz" ] && fail "a failed encode left its output"

[ "$failures" -eq 0 ] && echo "windows_tool_test: every check passed"
[ "$failures" -eq 0 ]
