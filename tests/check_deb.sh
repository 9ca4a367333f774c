#!/bin/sh
# Checks the binary packages of `make deb` (in BUILD_DIR/packages): what each
# holds, then unpacks all three with dpkg -x into a scratch root and builds
# the README's host (examples/host.c) against them, through pkg-config and
# through the CMake package, and runs it on a stream.
# Usage: check_deb.sh BUILD_DIR SOURCE_DIR
set -e
build=$(cd "$1" && pwd); src=$(cd "$2" && pwd)
stream="$src/tests/vectors/l1-fl4.bit"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "deb check: $*"; exit 1; }
deb() { ls "$build"/packages/"$1"_*.deb 2>/dev/null | head -1; }
runtime=$(deb libmpegaudio0); dev=$(deb libmpegaudio-dev); tools=$(deb mpadec)
[ -n "$runtime" ] && [ -n "$dev" ] && [ -n "$tools" ] || fail "packages missing in $build/packages"
files() { dpkg-deb -c "$1" | awk '{print $6}' | grep -v '/$' | sed 's|^\./||' | sort; }
lib="usr/lib/$multiarch"
[ "$(files "$runtime")" = "$(printf '%s\n' "$lib/libmpegaudio.so.0" "$lib/libmpegaudio.so.0.1.0" \
    "$lib/libmpegaudio_reader.so.0" "$lib/libmpegaudio_reader.so.0.1.0")" ] ||
  fail "libmpegaudio0 holds: $(files "$runtime")"
for f in usr/include/mpegaudio.h usr/include/mpegaudio_reader.h "$lib/libmpegaudio.a" "$lib/libmpegaudio_reader.a" \
         "$lib/libmpegaudio.so" "$lib/libmpegaudio_reader.so" "$lib/pkgconfig/mpegaudio.pc" \
         "$lib/pkgconfig/mpegaudio-reader.pc" "$lib/cmake/MpegAudio/MpegAudioConfig.cmake"; do
  files "$dev" | grep -qx "$f" || fail "libmpegaudio-dev lacks /$f"
done
if files "$dev" | grep -q '\.so\.'; then fail "libmpegaudio-dev holds a runtime library"; fi
files "$tools" | grep -qx usr/bin/mpadec || fail "mpadec lacks /usr/bin/mpadec"
dpkg-deb -f "$dev" Depends | grep -q "libmpegaudio0 (= " || fail "libmpegaudio-dev does not depend on libmpegaudio0"
dpkg-deb --ctrl-tarfile "$runtime" | tar t | grep -q shlibs || fail "libmpegaudio0 has no shlibs file"

root="$tmp/root"
for p in "$runtime" "$dev" "$tools"; do dpkg -x "$p" "$root"; done
"$root/usr/bin/mpadec" -q --raw --stereo "$stream" -o "$tmp/expected.pcm"
PKG_CONFIG_SYSROOT_DIR="$root" PKG_CONFIG_LIBDIR="$root/$lib/pkgconfig" pkg-config --cflags --libs mpegaudio > "$tmp/flags"
cc -o "$tmp/host" "$src/examples/host.c" $(cat "$tmp/flags")
cmake -S "$src/tests/install" -B "$tmp/consumer" -DCMAKE_PREFIX_PATH="$root/usr" \
      -DHOST_SOURCE="$src/examples/host.c" -DREADER_SOURCE="$src/examples/reader.c" >/dev/null
cmake --build "$tmp/consumer" --target host_shared host_static >/dev/null
for host in "$tmp/host" "$tmp/consumer/host_shared" "$tmp/consumer/host_static"; do
  LD_LIBRARY_PATH="$root/$lib" "$host" < "$stream" > "$tmp/out.pcm"
  cmp "$tmp/out.pcm" "$tmp/expected.pcm" || fail "$host differs from the packaged mpadec"
done
echo "packages: libmpegaudio0, libmpegaudio-dev and mpadec hold their parts, and the README's host builds and runs on them"
