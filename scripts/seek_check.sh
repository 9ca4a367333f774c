#!/bin/sh
# Seeks held to the continuous read (scripts/seek_check.cpp) over every input
# of fuzz/corpus (their control bytes left out) and tests/vectors, gapless
# and not; prints the inputs that seek inexactly and a count. Inexact seeks
# are expected only in damaged streams (MpegAudioReader_Seek).
#   scripts/seek_check.sh [BUILD_DIR [JOBS]]    (default: build, nproc)
set -e
cd "$(dirname "$0")/.."
build="${1:-build}"
jobs="${2:-$(nproc 2>/dev/null || echo 2)}"
[ -f "$build/libmpegaudio_reader.a" ] || { echo "no $build/libmpegaudio_reader.a: build first" >&2; exit 2; }
bin="$build/seek_check"
c++ -O2 -std=c++17 -Iinclude scripts/seek_check.cpp "$build/libmpegaudio_reader.a" "$build/libmpegaudio.a" -o "$bin"
list="$build/seek_check.inputs"
: > "$list"
for f in fuzz/corpus/*/*; do
  case "$f" in */README) continue ;; esac
  case "$(basename "$f")" in fuzz_reader*) echo "$f 8" ;; *) echo "$f 32" ;; esac >> "$list"
done
find tests/vectors -type f \( -name '*.bit' -o -name '*.mp[123]' \) | sed 's/$/ 0/' >> "$list"
out="$build/seek_check.txt"
: > "$out"
for options in 0 2; do
  xargs -P "$jobs" -n 2 sh -c "'$bin' \"\$0\" \"\$1\" 96 $options" < "$list" >> "$out"
done
grep INEXACT "$out" || true
echo "$(grep -c ': ok$' "$out") ok, $(grep -c INEXACT "$out") inexact" \
  "($(grep INEXACT "$out" | grep -c ', 0 damaged (') of them in streams read without damage)"
