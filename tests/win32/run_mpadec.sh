#!/bin/sh
# mpadec.exe and the reader DLL under Wine against the Linux build: every
# compliance and reference stream, a concatenation with tags and a mono file
# decoded by mpadec.exe to WAV files byte-identical to those of the Linux
# mpadec (in one run of each, several files at once); paths in Windows form,
# with a drive and backslashes, and with non-ASCII names, both for input and
# output; standard input to standard output; an existing output replaced,
# the input refused as output, the temporary file removed on an interrupt,
# the NUL device;
# and reader_host, linked against each of the reader's import libraries,
# printing what the Linux build of it prints (format, whole reads in 16-bit
# and float, seeks, errors). Skips (exit 0 with a note) without Wine.
# usage: run_mpadec.sh WINDOWS_BUILD LINUX_BUILD
set -e
win=$(cd "$1" && pwd)
linux=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")/../.." && pwd)
if ! command -v wine >/dev/null 2>&1; then
  echo "wine not available: mpadec.exe and reader DLL run skipped"; exit 0
fi
for f in "$linux/mpadec" "$linux/reader_host"; do
  [ -x "$f" ] || { echo "FAIL: $f not built"; exit 1; }
done
export WINEDEBUG=-all WINEPREFIX="${WINEPREFIX:-$win/wineprefix}"
vectors="$here/tests/vectors"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
pass() { echo "PASS $*"; }
fail() { echo "FAIL $*"; fails=$((fails + 1)); }
# A Windows name for a Linux path: Wine's Z: drive is the root.
winpath() { echo "Z:$1" | tr '/' '\\'; }

# The streams, under the same names in two trees; the Windows tree's
# directory has a non-ASCII name. l3-he_mode changes between one and two
# channels: it is decoded on its own, with --stereo.
lin="$work/linux"; wdir="$work/wïndows ünicode"
mkdir -p "$lin" "$wdir"
list="$work/names"
: > "$list"
add() {  # source name
  cp "$1" "$lin/$2"; cp "$1" "$wdir/$2"; echo "$2" >> "$list"
}
for stream in $(grep -v '^#' "$vectors/manifest.tsv" | grep -v '^stream' | cut -f1 | grep -vx l3-he_mode); do
  add "$vectors/$stream.bit" "$stream.bit"
done
for stream in $(grep -v '^#' "$vectors/reference/manifest.tsv" | grep -v '^stream' | cut -f1); do
  add "$vectors/reference/$stream" "$stream"
done
# One format throughout: an ID3v2 tag before, ID3v1 and APE tags between
# the segments.
cat "$vectors/robustness/l3-nonstandard-id3v2.bit" "$vectors/robustness/l3-nonstandard-id3v1-apetag.bit" \
    "$vectors/robustness/l3-nonstandard-id3v2.bit" > "$work/concat.mp3"
add "$work/concat.mp3" concat-tags.mp3
add "$vectors/reference/gapless/ffmpeg-mono-96.mp3" mono-gapless.mp3
add "$vectors/reference/gapless/ffmpeg-mono-16k-vbr.mp3" "Mono ßpecial é.mp3"

# Linux: every file beside itself. Windows: the same, the first named with
# a drive and backslashes.
run_all() {  # program [first name's form]
  set --
  while IFS= read -r n; do
    if [ $# -eq 0 ] && [ -n "$first" ]; then set -- "$first"; else set -- "$@" "$n"; fi
  done < "$list"
  $program -q -j 4 "$@" </dev/null
}
first=""; program="$linux/mpadec"
(cd "$lin" && run_all) || fail "Linux mpadec exit status $?"
first=$(winpath "$wdir/$(head -1 "$list")"); program="wine $win/mpadec.exe"
(cd "$wdir" && run_all) || fail "mpadec.exe exit status $?"
count=0
while IFS= read -r n; do
  out="${n%.*}.wav"
  if [ -f "$wdir/$out" ] && cmp -s "$lin/$out" "$wdir/$out"; then
    count=$((count + 1))
  else
    fail "mpadec.exe $n: $out differs from the Linux build's"
  fi
done < "$list"
[ $count -gt 0 ] && pass "mpadec.exe: $count streams give the Linux build's WAV files, byte for byte"

# Output named explicitly, with a drive, backslashes and non-ASCII
# characters, over a file that exists; one file in ranges on four threads.
cp "$vectors/l3-he_mode.bit" "$wdir/l3-he_mode.bit"
"$linux/mpadec" -q --stereo "$vectors/l3-he_mode.bit" -o "$work/he_mode-linux.wav"
echo old > "$wdir/Résultat ✓.wav"
wine "$win/mpadec.exe" -q -j 4 --stereo "$(winpath "$wdir/l3-he_mode.bit")" -o "$(winpath "$wdir/Résultat ✓.wav")" \
  </dev/null || true
if cmp -s "$work/he_mode-linux.wav" "$wdir/Résultat ✓.wav" && [ -z "$(find "$wdir" -name '*.part*')" ]; then
  pass "mpadec.exe -j 4 --stereo l3-he_mode -o: a non-ASCII Windows path, the file replaced, no temporary left"
else
  fail "mpadec.exe -o to a non-ASCII Windows path over an existing file"
fi
# Standard input to standard output, byte for byte (no text translation).
wine "$win/mpadec.exe" -q - < "$wdir/mono-gapless.mp3" > "$work/stdout.wav" || true
"$linux/mpadec" -q - < "$lin/mono-gapless.mp3" > "$work/stdout-linux.wav"
if cmp -s "$work/stdout.wav" "$work/stdout-linux.wav"; then
  pass "mpadec.exe - > file: the Linux build's bytes"
else
  fail "mpadec.exe from standard input to standard output"
fi
# Interrupted (Ctrl+C) while its output is open: the temporary file goes.
# The signal goes to the program's own process (a 64-bit one is started by
# Wine's start.exe, which passes no signal on).
mkfifo "$work/fifo"
for i in 1 2 3 4 5 6 7 8 9 10; do cat "$vectors/l3-compl.bit"; done > "$work/long.bit"
name="interrupted-$$.wav"
(cd "$work" && exec wine "$win/mpadec.exe" -q - -o "$name" < fifo) & pid=$!
exec 3> "$work/fifo"
cat "$work/long.bit" >&3
for i in $(seq 1 60); do ls "$work/$name".part* >/dev/null 2>&1 && break; sleep 0.5; done
had=$(ls "$work" | grep -c "^$name.part" || true)
own=""
for p in $(pgrep -f -- "-o $name" || true); do
  tr '\0' ' ' < "/proc/$p/cmdline" 2>/dev/null | grep -q 'start\.exe' || own="$own $p"
done
[ -n "$own" ] && kill -INT $own 2>/dev/null || true
for i in $(seq 1 20); do
  left=""; for p in $own; do kill -0 "$p" 2>/dev/null && left=1; done
  [ -z "$left" ] && break; sleep 0.5
done
exec 3>&-
wait $pid 2>/dev/null || true
if [ "$had" -eq 1 ] && [ -n "$own" ] && [ -z "$(ls "$work" | grep "^$name")" ]; then
  pass "mpadec.exe interrupted while writing: its temporary file removed"
else
  fail "mpadec.exe interrupted while writing: temporary files before $had, after: $(ls "$work" | grep "^$name" | tr '\n' ' ')"
fi
# The null device is written in place, as /dev/null is on Linux.
if (cd "$work" && wine "$win/mpadec.exe" -q "$(winpath "$wdir/l1-fl1.bit")" -o NUL </dev/null) &&
   [ -z "$(ls "$work" | grep -i '^nul')" ]; then
  pass "mpadec.exe -o NUL"
else
  fail "mpadec.exe -o NUL"
fi
# The input as its own output is refused, and left alone.
cp "$wdir/l1-fl1.bit" "$work/keep.bit"
if wine "$win/mpadec.exe" -q "$(winpath "$wdir/l1-fl1.bit")" -o "$wdir/l1-fl1.bit" </dev/null 2>/dev/null; then
  fail "mpadec.exe wrote over its input"
elif cmp -s "$work/keep.bit" "$wdir/l1-fl1.bit"; then
  pass "mpadec.exe refuses its input as output"
else
  fail "mpadec.exe changed its input"
fi

# The reader DLL through both import libraries; the names as above.
for n in l3-compl.bit concat-tags.mp3 "Mono ßpecial é.mp3" mpeg25-8k-stereo.mp3; do
  want=$(cd "$lin" && "$linux/reader_host" "$n")
  for host in reader_host reader_host_lib; do
    got=$(cd "$win" && wine "./$host.exe" "$(winpath "$wdir/$n")" </dev/null | tr -d '\r') || true
    if [ -n "$want" ] && [ "$got" = "$want" ]; then
      pass "$host $n: reads and seeks as on Linux"
    else
      fail "$host $n:"; echo "$got" | head -5; echo "Linux:"; echo "$want" | head -5
    fi
  done
done
[ "$fails" -eq 0 ] || { echo "$fails checks of mpadec.exe and the reader DLL failed"; exit 1; }
echo "mpadec.exe and the reader DLL under Wine give the Linux build's results"
