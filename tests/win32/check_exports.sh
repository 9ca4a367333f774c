#!/bin/sh
# The DLL's export table: the nine functions, undecorated, under ordinals 1-7,
# 10 and 11; and its import libraries beside it (libmpegaudio.dll.a, mpegaudio.lib):
# the decorated stdcall names a C host asks for (on 64-bit Windows the plain
# names), each importing the undecorated export with its ordinal as hint.
set -e
dll="$1"
dir=$(dirname "$dll")
tools=i686-w64-mingw32
if x86_64-w64-mingw32-objdump -f "$dll" 2>/dev/null | grep -q 'pei-x86-64'; then tools=x86_64-w64-mingw32; fi
expected="1 MpegAudio_DecodeInit
2 MpegAudio_DecodeTerm
3 MpegAudio_DecodeReset
4 MpegAudio_DecodeInfo
5 MpegAudio_DecodeSkip
6 MpegAudio_DecodeOne
7 MpegAudio_Decode
10 MpegAudio_DecodeGetFatalError
11 MpegAudio_DecodeSetOutputType"
# Name table lines look like "[   6] MpegAudio_Decode" with a 0-based index; ordinal = base + index.
base=$("$tools-objdump" -p "$dll" | awk '/Ordinal Base/ {print $NF}')
actual=$("$tools-objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
         awk -v base="$base" '/^\t\[/ {gsub(/[][]/, " "); print $1 + base, $2}' | sort -n)
if [ "$actual" != "$expected" ]; then
  echo "DLL exports differ from the expected table:"; echo "$actual"; exit 1
fi
count=$("$tools-objdump" -p "$dll" | awk '/Export Address Table --/,/^$/' | grep -c 'Export RVA')
[ "$count" -eq 9 ] || { echo "expected 9 exported entries, found $count"; exit 1; }
echo "DLL exports: the nine functions, undecorated ($tools), ordinals 1-7, 10 and 11"

# Each library defines the decorated name and its __imp__ pointer for each of
# the nine, and nothing else but the import descriptors.
decorated="_MpegAudio_DecodeInit@0 _MpegAudio_DecodeTerm@4 _MpegAudio_DecodeReset@4 _MpegAudio_DecodeInfo@20
_MpegAudio_DecodeSkip@16 _MpegAudio_DecodeOne@28 _MpegAudio_Decode@28 _MpegAudio_DecodeGetFatalError@4
_MpegAudio_DecodeSetOutputType@8"
[ "$tools" = i686-w64-mingw32 ] || decorated=$(echo "$decorated" | sed 's/@[0-9]*//g; s/\(^\| \)_/\1/g')
symbols=$(for s in $decorated; do echo "$s"; echo "__imp_$s"; done | sort)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Calls every function through its thunk and through its import pointer, as
# hosts with and without dllimport do.
{ echo '.globl _start'; echo '_start:'
  for s in $decorated; do
    echo "call $s"
    if [ "$tools" = i686-w64-mingw32 ]; then echo "call *__imp_$s"; else echo "call *__imp_$s(%rip)"; fi
  done; echo 'ret'; } > "$work/calls.s"
"$tools-as" -o "$work/calls.o" "$work/calls.s"
for lib in libmpegaudio.dll.a mpegaudio.lib; do
  [ -f "$dir/$lib" ] || { echo "$dir/$lib missing"; exit 1; }
  defined=$(llvm-nm --defined-only "$dir/$lib" 2>/dev/null | awk 'NF == 3 && $2 ~ /^[A-Z]$/ {print $3}' |
            grep -v -e 'NULL_IMPORT_DESCRIPTOR$' -e 'NULL_THUNK_DATA$' -e '^__IMPORT_DESCRIPTOR_' \
                    -e '_iname$' -e '^_*head_' | sort)
  if [ "$defined" != "$symbols" ]; then
    echo "$lib symbols differ from the decorated names:"; echo "$defined"; exit 1
  fi
  # Linked, the names import the undecorated exports, hinted with their ordinals.
  "$tools-ld" -o "$work/calls.exe" -e _start "$work/calls.o" "$dir/$lib"
  imported=$("$tools-objdump" -p "$work/calls.exe" |
             awk '/DLL Name:/ {on = ($3 == "mpegaudio.dll"); next} on && /^\t[0-9a-f]+\t/ {print $2, $3}' | sort -n)
  if [ "$imported" != "$expected" ]; then
    echo "$lib imports differ from the export table:"; echo "$imported"; exit 1
  fi
done
echo "import libraries: libmpegaudio.dll.a and mpegaudio.lib give the decorated names, importing the exports"
