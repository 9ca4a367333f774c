#!/bin/sh
# The package's bundle as a page loads it: each JavaScript file minified
# (terser: compressed, names mangled) and the module, raw and gzipped (-9).
#   js/size.sh        (make wasm-size)
set -e
cd "$(dirname "$0")"
# Debian's terser finds its modules only there (the node on PATH may not be Debian's).
export NODE_PATH=/usr/share/nodejs
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
printf '%-18s %9s %9s\n' file bytes gzipped
row() { printf '%-18s %9d %9d\n' "$1" "$(wc -c < "$2")" "$(gzip -9c "$2" | wc -c)"; }
for f in mpegaudio.js worker.js worker-thread.js; do
  terser --module --compress --mangle -o "$tmp/$f" -- "$f"
  row "$f" "$tmp/$f"
done
cp mpegaudio.wasm "$tmp/"
row mpegaudio.wasm "$tmp/mpegaudio.wasm"
cat "$tmp/mpegaudio.js" "$tmp/mpegaudio.wasm" > "$tmp/main"
row "js + wasm" "$tmp/main"
cat "$tmp/mpegaudio.js" "$tmp/worker.js" "$tmp/worker-thread.js" "$tmp/mpegaudio.wasm" > "$tmp/all"
row "all, with worker" "$tmp/all"
