#!/bin/sh
# The reader's shared library exports exactly the functions its header
# declares, all MpegAudioReader_ ones under the version node
# MPEGAUDIO_READER_0.1, and none of the decoder's; nothing runs when it is
# loaded.
set -e
lib="$1"; header="$2"
expected=$(sed -n 's/^MPEGAUDIO_READER_API .*[ *]\(MpegAudioReader_[A-Za-z0-9]*\)(.*/\1@@MPEGAUDIO_READER_0.1/p' "$header" | sort -u)
[ -n "$expected" ] || { echo "no functions found in $header"; exit 1; }
symbols=$(nm -D --defined-only --with-symbol-versions "$lib")
actual=$(echo "$symbols" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | sort -u)
nodes=$(echo "$symbols" | awk '$2 == "A" {print $3}')
[ "$nodes" = "MPEGAUDIO_READER_0.1" ] || { echo "version nodes: $nodes"; exit 1; }
# What it takes from the decoder it takes under the decoder's node.
unversioned=$(nm -D --undefined-only --with-symbol-versions "$lib" | awk '{print $2}' | grep '^MpegAudio_' | grep -v '@MPEGAUDIO_0\.1$' || true)
[ -z "$unversioned" ] || { echo "decoder functions taken without MPEGAUDIO_0.1: $unversioned"; exit 1; }
if [ "$actual" != "$expected" ]; then
  echo "exported symbols differ from the header's functions; exported:"
  echo "$actual"
  echo "declared:"
  echo "$expected"
  exit 1
fi
echo "exports: the $(echo "$expected" | wc -l) MpegAudioReader_ functions only, all MPEGAUDIO_READER_0.1"
if nm "$lib" | grep -q "_GLOBAL__sub_I"; then
  echo "global constructors found:"; nm -C "$lib" | grep "_GLOBAL__sub_I"; exit 1
fi
init=$(readelf -S -W "$lib" | awk '$2 == ".init_array" {print $6}')
if [ -n "$init" ] && [ $((0x$init)) -gt 8 ]; then echo ".init_array holds more than the runtime's entry"; exit 1; fi
echo "no global constructors"
