#!/bin/sh
# Decodes every compliance stream of tests/vectors through mpegaudio.dll under
# Wine and checks full accuracy against the references. Skips (exit 0 with a
# note) when 32-bit Wine is not available on this machine.
set -e
build="$1"
here=$(cd "$(dirname "$0")/../.." && pwd)
if ! command -v wine >/dev/null 2>&1; then
  echo "wine not available: DLL compliance run skipped"; exit 0
fi
export WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$here/$build/wineprefix}"
grep -v '^#' "$here/tests/vectors/manifest.tsv" | grep -v '^stream' | while IFS="	" read -r stream layer id rate kbps mode prot ch skip compared; do
  [ -f "$here/tests/vectors/$stream.bit" ] || continue
  [ "$kbps" = 0 ] && continue  # free format is not decoded to the reference
  wine "$build/conformance_host.exe" "$build/mpegaudio.dll" "$here/tests/vectors/$stream.bit" \
       "$here/tests/vectors/$stream.pcm" "$ch" "$skip" "$compared" 2>/dev/null | tr -d '\r' || exit 1
done
