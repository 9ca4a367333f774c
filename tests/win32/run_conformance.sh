#!/bin/sh
# Decodes every compliance stream of tests/vectors and every encoder-made
# stream of tests/vectors/reference through mpegaudio.dll under Wine and
# checks full accuracy against the references; then decodes two streams with
# the hosts linked against the import libraries and checks their PCM bit for
# bit against the Linux build's (the md5 of tests/vectors/decode_md5.txt, which
# the Linux suite checks at every vector level). Skips (exit 0 with a note)
# when 32-bit Wine is not available on this machine.
set -e
build="$1"
here=$(cd "$(dirname "$0")/../.." && pwd)
if ! command -v wine >/dev/null 2>&1; then
  echo "wine not available: DLL compliance run skipped"; exit 0
fi
export WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$(cd "$build" && pwd)/wineprefix}"
fails=0
check() {  # stream reference channels skip compared
  [ -f "$1" ] || return 0
  out=$(wine "$build/conformance_host.exe" "$build/mpegaudio.dll" "$1" "$2" "$3" "$4" "$5" 2>/dev/null |
        tr -d '\r') || true
  echo "${out:-FAIL $1: no result}"
  case "$out" in PASS*) ;; *) fails=$((fails + 1)) ;; esac
}
list=$(mktemp)
trap 'rm -f "$list" "$list.pcm"' EXIT
vectors="$here/tests/vectors"
grep -v '^#' "$vectors/manifest.tsv" | grep -v '^stream' > "$list"
while IFS="	" read -r stream layer id rate kbps mode prot ch skip compared; do
  check "$vectors/$stream.bit" "$vectors/$stream.pcm" "$ch" "$skip" "$compared"
done < "$list"
# The references of these are always two channels.
grep -v '^#' "$vectors/reference/manifest.tsv" | grep -v '^stream' > "$list"
while IFS="	" read -r stream layer version rate bitrate mode crc info skip frames; do
  check "$vectors/reference/$stream" "$vectors/reference/${stream%.*}.pcm" 2 "$skip" "$frames"
done < "$list"
# libmpegaudio.dll.a (import_host) and mpegaudio.lib (import_host_lib).
for host in import_host import_host_lib; do
  for stream in l3-compl.bit reference/mpeg25-8k-stereo.mp3; do
    want=$(awk -v s="$stream" '$2 == s {print $1}' "$vectors/decode_md5.txt")
    rm -f "$list.pcm"
    wine "$build/$host.exe" "$vectors/$stream" "$list.pcm" >/dev/null 2>&1 || true
    got=""
    [ -f "$list.pcm" ] && got=$(md5sum < "$list.pcm" | cut -d' ' -f1)
    if [ -n "$want" ] && [ "$got" = "$want" ]; then
      echo "PASS $host $stream: the Linux build's PCM"
    else
      echo "FAIL $host $stream: md5 ${got:-none}, the Linux build's ${want:-unknown}"
      fails=$((fails + 1))
    fi
  done
done
[ "$fails" -eq 0 ] || { echo "$fails streams failed through the DLL"; exit 1; }
echo "all compliance and reference streams pass through mpegaudio.dll under Wine, and the import-linked hosts"
echo "give the Linux build's PCM"
