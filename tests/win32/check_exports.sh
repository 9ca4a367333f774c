#!/bin/sh
# The DLL's export table: the eight functions, undecorated, under ordinals 1-7 and 10.
set -e
dll="$1"
expected="1 MpegAudio_DecodeInit
2 MpegAudio_DecodeTerm
3 MpegAudio_DecodeReset
4 MpegAudio_DecodeInfo
5 MpegAudio_DecodeSkip
6 MpegAudio_DecodeOne
7 MpegAudio_Decode
10 MpegAudio_DecodeGetFatalError"
# Name table lines look like "[   6] MpegAudio_Decode" with a 0-based index; ordinal = base + index.
base=$(i686-w64-mingw32-objdump -p "$dll" | awk '/Ordinal Base/ {print $NF}')
actual=$(i686-w64-mingw32-objdump -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
         awk -v base="$base" '/^\t\[/ {gsub(/[][]/, " "); print $1 + base, $2}' | sort -n)
if [ "$actual" != "$expected" ]; then
  echo "DLL exports differ from the expected table:"; echo "$actual"; exit 1
fi
count=$(i686-w64-mingw32-objdump -p "$dll" | awk '/Export Address Table --/,/^$/' | grep -c 'Export RVA')
[ "$count" -eq 8 ] || { echo "expected 8 exported entries, found $count"; exit 1; }
echo "DLL exports: the eight functions, stdcall, undecorated, ordinals 1-7 and 10"
