#!/bin/sh
# Makes the benchmark streams reproducibly into DIR (default build/bench-streams):
# signals from sox, encoded by lame (Layer III) and twolame (Layer II), used as
# encoders only; the Layer I stream is a compliance stream repeated to length.
set -e
here=$(cd "$(dirname "$0")/.." && pwd)
dir="${1:-$here/build/bench-streams}"
seconds="${SECONDS_LONG:-120}"
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
cd "$dir"
"$here/scripts/ensure-packages.sh" sox lame twolame

# Long-block material: a chord with slow vibrato over soft noise.
[ -f tonal.wav ] || sox -n -r 44100 -c 2 -b 16 tonal.wav synth "$seconds" sine 220 sine 331 sine 440-880 \
  synth "$seconds" pinknoise mix gain -8 tremolo 0.5 20 >/dev/null 2>&1
# Short-block material: noise bursts and clicks, transients everywhere.
[ -f transient.wav ] || sox -n -r 44100 -c 2 -b 16 transient.wav synth "$seconds" whitenoise \
  tremolo 7 100 gain -6 >/dev/null 2>&1
# Music-like mix of both, for the headline figures.
[ -f music.wav ] || sox -m tonal.wav transient.wav music.wav gain -3 >/dev/null 2>&1

enc() { [ -f "$1" ] || "$@" >/dev/null 2>&1; }
[ -f l3-128.mp3 ] || lame --quiet -b 128 music.wav l3-128.mp3
[ -f l3-320.mp3 ] || lame --quiet -b 320 music.wav l3-320.mp3
[ -f l3-vbr.mp3 ] || lame --quiet -V 2 music.wav l3-vbr.mp3
[ -f l3-tonal-128.mp3 ] || lame --quiet -b 128 tonal.wav l3-tonal-128.mp3
[ -f l3-transient-128.mp3 ] || lame --quiet -b 128 transient.wav l3-transient-128.mp3
[ -f l3-mono-64.mp3 ] || lame --quiet -m m -b 64 music.wav l3-mono-64.mp3
[ -f l3-lsf-64.mp3 ] || lame --quiet --resample 24 -b 64 music.wav l3-lsf-64.mp3
[ -f l2-192.mp2 ] || twolame --quiet -b 192 music.wav l2-192.mp2
[ -f l2-mono-96.mp2 ] || twolame --quiet -m m -b 96 music.wav l2-mono-96.mp2
if [ ! -f l2-lsf-96.mp2 ]; then
  sox music.wav -r 24000 music24.wav
  twolame --quiet -b 96 music24.wav l2-lsf-96.mp2
  rm -f music24.wav
fi
if [ ! -f l1-384.mp1 ]; then
  # 44.1 kHz stereo 384 kbit/s frames, repeated to the length of the others.
  src="$here/tests/vectors/l1-fl6.bit"
  bytes=$(( seconds * 384000 / 8 ))
  : > l1-384.mp1
  while [ "$(stat -c %s l1-384.mp1)" -lt "$bytes" ]; do cat "$src" >> l1-384.mp1; done
fi
# An hour each, VBR and CBR, for the seeking benchmark: the music mix
# repeated (piped, so no hour of WAV is kept); in a directory of their own,
# away from the benchmarks that decode every stream whole.
mkdir -p hour
hour() { [ -f "hour/$1" ] || sox music.wav -t wav - repeat $(( 3600 / seconds )) trim 0 3600 2>/dev/null |
  lame --quiet $2 - "hour/$1.part" && mv "hour/$1.part" "hour/$1"; }
hour l3-vbr-1h.mp3 "-V 2" &
hour l3-128-1h.mp3 "-b 128" &
wait
test -f hour/l3-vbr-1h.mp3
test -f hour/l3-128-1h.mp3
ls -la "$dir" "$dir/hour"
