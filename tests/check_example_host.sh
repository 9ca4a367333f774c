#!/bin/sh
# Runs the README's host example on a stream and compares it with mpadec --raw
# --stereo (the example writes two channels whatever the stream has).
set -e
host="$1"; mpadec="$2"; stream="$3"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$host" < "$stream" > "$tmp/host.pcm"
"$mpadec" -q --raw --stereo "$stream" -o "$tmp/mpadec.pcm"
[ -s "$tmp/host.pcm" ] || { echo "host example produced nothing"; exit 1; }
cmp "$tmp/host.pcm" "$tmp/mpadec.pcm"
