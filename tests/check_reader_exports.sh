#!/bin/sh
# The reader's shared library exports exactly the functions its header
# declares, all MpegAudioReader_ ones, and none of the decoder's; nothing
# runs when it is loaded.
set -e
lib="$1"; header="$2"
expected=$(sed -n 's/^MPEGAUDIO_READER_API .*[ *]\(MpegAudioReader_[A-Za-z]*\)(.*/\1/p' "$header" | sort -u)
[ -n "$expected" ] || { echo "no functions found in $header"; exit 1; }
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | sed 's/@.*//' | sort -u)
if [ "$actual" != "$expected" ]; then
  echo "exported symbols differ from the header's functions; exported:"
  echo "$actual"
  echo "declared:"
  echo "$expected"
  exit 1
fi
echo "exports: the $(echo "$expected" | wc -l) MpegAudioReader_ functions only"
if nm "$lib" | grep -q "_GLOBAL__sub_I"; then
  echo "global constructors found:"; nm -C "$lib" | grep "_GLOBAL__sub_I"; exit 1
fi
init=$(readelf -S -W "$lib" | awk '$2 == ".init_array" {print $6}')
if [ -n "$init" ] && [ $((0x$init)) -gt 8 ]; then echo ".init_array holds more than the runtime's entry"; exit 1; fi
echo "no global constructors"
