#!/bin/sh
# Regenerates examples/sample.mp3: five seconds of a chord with a slow sweep,
# made with sox and encoded with lame (used as an encoder only).
set -e
cd "$(dirname "$0")"
sox -n -r 44100 -c 2 -b 16 /tmp/mpegaudio-sample.wav synth 5 sine 220 sine 277 sine 330-660 gain -6 fade 0.1 5 0.5
lame --quiet -b 128 /tmp/mpegaudio-sample.wav sample.mp3
rm -f /tmp/mpegaudio-sample.wav
