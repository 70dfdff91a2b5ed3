#!/bin/sh
# The Windows tool as a user runs it, under Wine, on paths that are not ASCII: info on the sample,
# export of the sample compared byte for byte with the library, encode from those pictures and that
# sound, and the encoder's output looked at and exported again; then the error paths.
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

# The bundled sample: 288 frames at 24 per second.
expect 0 "frames: 288" "$runner" "$tool" info "$movie"
expect 0 '"frames"' "$runner" "$tool" info "$movie" --json
expect 0 "288 PNG files" "$runner" "$tool" export "$movie" --png "$dir/Bilder ü" --wav "$dir/Ton ü.wav"
"$runner" "$check" "$movie" "$dir/Bilder ü" "$dir/Ton ü.wav" 288 || fail "the sample's export differs from the library"

# Its first two seconds encoded again, the sound cut to them.
encoded="$dir/Film 日本.qobz"
expect 0 "48 frames" "$runner" "$tool" encode "$dir/Bilder ü/track0-%06d.png" --audio "$dir/Ton ü.wav" --fps 24 \
  --frames 48 --keyint 24 -o "$encoded"
expect 0 "frames: 48" "$runner" "$tool" info "$encoded"
expect 0 "48 PNG files" "$runner" "$tool" export "$encoded" --png "$dir/zurück" --wav "$dir/zurück.wav"
"$runner" "$check" "$encoded" "$dir/zurück" "$dir/zurück.wav" 48 || fail "the encoder output's export differs"

expect 1 "Fehlt_ü.qobz" "$runner" "$tool" info "$dir/Fehlt_ü.qobz"
expect 1 "not a WAV file" "$runner" "$tool" encode "$dir/Bilder ü/track0-%06d.png" --audio "$movie" -o "$dir/x.qobz"
expect 1 "no player" "$runner" "$tool" play "$movie"
[ -e "$dir/x.qobz" ] && fail "a failed encode left its output"

[ "$failures" -eq 0 ] && echo "windows_tool_test: every check passed"
[ "$failures" -eq 0 ]
