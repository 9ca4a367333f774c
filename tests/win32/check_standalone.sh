#!/bin/sh
# Each program runs with no DLL beside it: it imports from the system's DLLs
# only (the C++ runtime and the threads linked in), and exports nothing.
# usage: check_standalone.sh OBJDUMP EXE...
set -e
objdump="$1"; shift
for exe in "$@"; do
  dlls=$("$objdump" -p "$exe" | awk '/DLL Name:/ {print tolower($3)}' | sort | tr '\n' ' ')
  for d in $dlls; do
    case "$d" in kernel32.dll|msvcrt.dll|shell32.dll|user32.dll|advapi32.dll) ;;
      *) echo "$exe needs $d"; exit 1 ;;
    esac
  done
  if "$objdump" -p "$exe" | grep -q 'Export RVA'; then echo "$exe exports functions"; exit 1; fi
  echo "$(basename "$exe") stands alone: imports $dlls"
done
