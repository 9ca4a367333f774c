#!/bin/sh
# A test stream for the reader tests: a sweep of SAMPLES sample frames at
# RATE Hz with CHANNELS channels (sox, no dither: the same every time),
# encoded by lame (as an encoder only) with the remaining arguments as its
# options, to OUT.mp3.
# usage: reader_make_stream.sh OUT SAMPLES RATE CHANNELS [LAME OPTION...]
set -e
out="$1"; samples="$2"; rate="$3"; channels="$4"
shift 4
sox -r "$rate" -c "$channels" -n -b 16 -D "$out.wav" synth "${samples}s" sine 200-4000 sine 300-5000 gain -6
lame --quiet "$@" "$out.wav" "$out.mp3"
rm -f "$out.wav"
