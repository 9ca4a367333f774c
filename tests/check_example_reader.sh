#!/bin/sh
# Runs the README's reader example on a stream: its output, from 10 s on (or
# from the start of a shorter stream), must be mpadec --raw's from there.
set -e
example="$1"; mpadec="$2"; stream="$3"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$example" "$stream" > "$tmp/example.pcm" 2> "$tmp/example.txt"
"$mpadec" -q --raw "$stream" -o "$tmp/mpadec.pcm"
rate=$(sed -n 's/^\([0-9]*\) Hz, \([0-9]\) channels, \([0-9]*\) sample frames.*/\1/p' "$tmp/example.txt")
channels=$(sed -n 's/^\([0-9]*\) Hz, \([0-9]\) channels, \([0-9]*\) sample frames.*/\2/p' "$tmp/example.txt")
length=$(sed -n 's/^\([0-9]*\) Hz, \([0-9]\) channels, \([0-9]*\) sample frames.*/\3/p' "$tmp/example.txt")
[ -n "$rate" ] || { echo "no format line: $(cat "$tmp/example.txt")"; exit 1; }
from=$((10 * rate))
[ "$from" -le "$length" ] || from=0
tail -c +$((from * channels * 2 + 1)) "$tmp/mpadec.pcm" > "$tmp/expected.pcm"
[ -s "$tmp/example.pcm" ] || { echo "reader example produced nothing"; exit 1; }
cmp "$tmp/example.pcm" "$tmp/expected.pcm"
