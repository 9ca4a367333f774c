#!/bin/sh
# Lists the dynamic symbols the library defines, with their version nodes,
# and compares them with the nine functions of the interface, each under
# MPEGAUDIO_0.1 (the node itself is the one absolute symbol).
set -e
lib="$1"
expected="MpegAudio_Decode@@MPEGAUDIO_0.1
MpegAudio_DecodeGetFatalError@@MPEGAUDIO_0.1
MpegAudio_DecodeInfo@@MPEGAUDIO_0.1
MpegAudio_DecodeInit@@MPEGAUDIO_0.1
MpegAudio_DecodeOne@@MPEGAUDIO_0.1
MpegAudio_DecodeReset@@MPEGAUDIO_0.1
MpegAudio_DecodeSetOutputType@@MPEGAUDIO_0.1
MpegAudio_DecodeSkip@@MPEGAUDIO_0.1
MpegAudio_DecodeTerm@@MPEGAUDIO_0.1"
symbols=$(nm -D --defined-only --with-symbol-versions "$lib")
actual=$(echo "$symbols" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | sort -u)
if [ "$actual" != "$expected" ]; then
  echo "exported symbols differ:"
  echo "$actual"
  exit 1
fi
nodes=$(echo "$symbols" | awk '$2 == "A" {print $3}')
[ "$nodes" = "MPEGAUDIO_0.1" ] || { echo "version nodes: $nodes"; exit 1; }
echo "exports: the nine functions only, all MPEGAUDIO_0.1"
# No global constructors: nothing runs when the library is loaded.
if nm "$lib" | grep -q "_GLOBAL__sub_I"; then
  echo "global constructors found:"; nm -C "$lib" | grep "_GLOBAL__sub_I"; exit 1
fi
init=$(readelf -S -W "$lib" | awk '$2 == ".init_array" {print $6}')
if [ -n "$init" ] && [ $((0x$init)) -gt 8 ]; then echo ".init_array holds more than the runtime's entry"; exit 1; fi
echo "no global constructors"
