#!/bin/sh
# Installs the build into a scratch prefix, builds the README host against the
# installed copy through the CMake package and through pkg-config, shared and
# static, and checks that each decodes a stream like mpadec does.
set -e
build="$1"; src="$2"; stream="$3"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
"$tmp/prefix/bin/mpadec" -q --raw --stereo "$stream" -o "$tmp/expected.pcm"

cmake -S "$src/tests/install" -B "$tmp/consumer" -DCMAKE_PREFIX_PATH="$tmp/prefix" \
      -DHOST_SOURCE="$src/examples/host.c" >/dev/null
cmake --build "$tmp/consumer" >/dev/null
libdir=$(dirname "$(find "$tmp/prefix" -name 'libmpegaudio.so' | head -1)")
export PKG_CONFIG_PATH="$libdir/pkgconfig"
cc -o "$tmp/pc_shared" "$src/examples/host.c" $(pkg-config --cflags --libs mpegaudio) -Wl,-rpath,"$libdir"
cc -o "$tmp/pc_static" "$src/examples/host.c" $(pkg-config --cflags mpegaudio) "$libdir/libmpegaudio.a" \
   $(pkg-config --libs-only-other --static mpegaudio) -lstdc++ -lm

for host in "$tmp/consumer/host_shared" "$tmp/consumer/host_static" "$tmp/pc_shared" "$tmp/pc_static"; do
  LD_LIBRARY_PATH="$libdir" "$host" < "$stream" > "$tmp/out.pcm"
  cmp "$tmp/out.pcm" "$tmp/expected.pcm" || { echo "$host differs"; exit 1; }
done
# The static host must not need the shared library at all.
if ldd "$tmp/consumer/host_static" | grep -q libmpegaudio; then echo "static host links the shared library"; exit 1; fi
soname=$(objdump -p "$libdir/libmpegaudio.so" | awk '/SONAME/ {print $2}')
[ "$soname" = "libmpegaudio.so.0" ] || { echo "unexpected soname $soname"; exit 1; }
echo "installed package works: CMake and pkg-config, shared and static ($soname)"
