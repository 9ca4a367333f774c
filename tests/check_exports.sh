#!/bin/sh
# Lists the dynamic symbols the library defines and compares them with the
# eight functions of the interface.
set -e
lib="$1"
expected="MpegAudio_Decode
MpegAudio_DecodeGetFatalError
MpegAudio_DecodeInfo
MpegAudio_DecodeInit
MpegAudio_DecodeOne
MpegAudio_DecodeReset
MpegAudio_DecodeSkip
MpegAudio_DecodeTerm"
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVW]$/ {print $3}' | sed 's/@.*//' | sort -u)
if [ "$actual" != "$expected" ]; then
  echo "exported symbols differ:"
  echo "$actual"
  exit 1
fi
echo "exports: the eight functions only"
# No global constructors: nothing runs when the library is loaded.
if nm "$lib" | grep -q "_GLOBAL__sub_I"; then
  echo "global constructors found:"; nm -C "$lib" | grep "_GLOBAL__sub_I"; exit 1
fi
init=$(readelf -S -W "$lib" | awk '$2 == ".init_array" {print $6}')
if [ -n "$init" ] && [ $((0x$init)) -gt 8 ]; then echo ".init_array holds more than the runtime's entry"; exit 1; fi
echo "no global constructors"
