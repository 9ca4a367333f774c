#!/bin/sh
# The reader DLL's export table: exactly the functions mpegaudio_reader.h
# declares, undecorated (cdecl), and nothing of the decoder's, which it
# imports from mpegaudio.dll; no runtime DLL beside those of the system. Its
# import libraries beside it (libmpegaudio_reader.dll.a, mpegaudio_reader.lib)
# each give every function and its __imp_ pointer, importing the export.
# usage: check_reader_exports.sh DLL HEADER OBJDUMP NM-PREFIX
set -e
dll="$1"; header="$2"; objdump="$3"; prefix="$4"
dir=$(dirname "$dll")
expected=$(sed -n 's/^MPEGAUDIO_READER_API .*[ *]\(MpegAudioReader_[A-Za-z0-9]*\)(.*/\1/p' "$header" | sort -u)
[ -n "$expected" ] || { echo "no functions found in $header"; exit 1; }
actual=$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/^\t\[/ {print $NF}' | sort)
if [ "$actual" != "$expected" ]; then
  echo "reader DLL exports differ from the header's functions; exported:"; echo "$actual"; exit 1
fi
dlls=$("$objdump" -p "$dll" | awk '/DLL Name:/ {print tolower($3)}' | sort | tr '\n' ' ')
[ "$dlls" = "kernel32.dll mpegaudio.dll msvcrt.dll " ] || { echo "reader DLL imports from: $dlls"; exit 1; }
echo "reader DLL exports: the $(echo "$expected" | wc -l) functions of mpegaudio_reader.h, undecorated; imports only mpegaudio.dll and the system's"
symbols=$(for s in $expected; do echo "$prefix$s"; echo "__imp_$prefix$s"; done | sort)
for lib in libmpegaudio_reader.dll.a mpegaudio_reader.lib; do
  [ -f "$dir/$lib" ] || { echo "$dir/$lib missing"; exit 1; }
  defined=$(llvm-nm --defined-only "$dir/$lib" 2>/dev/null | awk 'NF == 3 && $2 ~ /^[A-Z]$/ {print $3}' |
            grep -v -e 'NULL_IMPORT_DESCRIPTOR$' -e 'NULL_THUNK_DATA$' -e '^__IMPORT_DESCRIPTOR_' \
                    -e '_iname$' -e '^_*head_' | sort)
  if [ "$defined" != "$symbols" ]; then
    echo "$lib symbols differ from the header's functions:"; echo "$defined"; exit 1
  fi
done
echo "import libraries: libmpegaudio_reader.dll.a and mpegaudio_reader.lib give every function"
