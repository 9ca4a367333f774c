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
list=$(mktemp)
trap 'rm -f "$list"' EXIT
grep -v '^#' "$here/tests/vectors/manifest.tsv" | grep -v '^stream' > "$list"
fails=0
while IFS="	" read -r stream layer id rate kbps mode prot ch skip compared; do
  [ -f "$here/tests/vectors/$stream.bit" ] || continue
  [ "$kbps" = 0 ] && continue  # free format has no reference decode here
  out=$(wine "$build/conformance_host.exe" "$build/mpegaudio.dll" "$here/tests/vectors/$stream.bit" \
        "$here/tests/vectors/$stream.pcm" "$ch" "$skip" "$compared" 2>/dev/null | tr -d '\r') || true
  echo "${out:-FAIL $stream: no result}"
  case "$out" in PASS*) ;; *) fails=$((fails + 1)) ;; esac
done < "$list"
[ "$fails" -eq 0 ] || { echo "$fails streams failed through the DLL"; exit 1; }
echo "all compliance streams pass through mpegaudio.dll under Wine"
