#!/bin/sh
# Installs the build into a scratch prefix, builds the README's decoder host
# and its reader example against the installed copy through the CMake package
# and through pkg-config, shared and static, and checks that each decodes a
# stream like mpadec does.
set -e
build="$1"; src="$2"; stream="$3"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
"$tmp/prefix/bin/mpadec" -q --raw --stereo "$stream" -o "$tmp/expected.pcm"
"$tmp/prefix/bin/mpadec" -q --raw "$stream" -o "$tmp/expected_reader.pcm"

cmake -S "$src/tests/install" -B "$tmp/consumer" -DCMAKE_PREFIX_PATH="$tmp/prefix" \
      -DHOST_SOURCE="$src/examples/host.c" -DREADER_SOURCE="$src/examples/reader.c" >/dev/null
cmake --build "$tmp/consumer" >/dev/null
libdir=$(dirname "$(find "$tmp/prefix" -name 'libmpegaudio.so' | head -1)")
export PKG_CONFIG_PATH="$libdir/pkgconfig"
cc -o "$tmp/pc_shared" "$src/examples/host.c" $(pkg-config --cflags --libs mpegaudio) -Wl,-rpath,"$libdir"
cc -o "$tmp/pc_static" "$src/examples/host.c" $(pkg-config --cflags mpegaudio) "$libdir/libmpegaudio.a" \
   $(pkg-config --libs-only-other --static mpegaudio) -lstdc++ -lm
cc -o "$tmp/pc_reader_shared" "$src/examples/reader.c" $(pkg-config --cflags --libs mpegaudio-reader) \
   -Wl,-rpath,"$libdir"
cc -o "$tmp/pc_reader_static" "$src/examples/reader.c" $(pkg-config --cflags mpegaudio-reader) \
   "$libdir/libmpegaudio_reader.a" "$libdir/libmpegaudio.a" $(pkg-config --libs-only-other --static mpegaudio-reader) \
   -lstdc++ -lm

for host in "$tmp/consumer/host_shared" "$tmp/consumer/host_static" "$tmp/pc_shared" "$tmp/pc_static"; do
  LD_LIBRARY_PATH="$libdir" "$host" < "$stream" > "$tmp/out.pcm"
  cmp "$tmp/out.pcm" "$tmp/expected.pcm" || { echo "$host differs"; exit 1; }
done
for host in "$tmp/consumer/reader_shared" "$tmp/consumer/reader_static" "$tmp/pc_reader_shared" "$tmp/pc_reader_static"; do
  LD_LIBRARY_PATH="$libdir" "$host" "$stream" > "$tmp/out.pcm" 2>/dev/null
  cmp "$tmp/out.pcm" "$tmp/expected_reader.pcm" || { echo "$host differs"; exit 1; }
done
# The static hosts must not need a shared library of ours at all; the shared
# reader brings the shared decoder.
for host in "$tmp/consumer/host_static" "$tmp/consumer/reader_static" "$tmp/pc_reader_static"; do
  if ldd "$host" | grep -q libmpegaudio; then echo "$host links a shared library of ours"; exit 1; fi
done
ldd "$tmp/consumer/reader_shared" | grep -q "libmpegaudio.so.0 " || { echo "the shared reader lacks the decoder"; exit 1; }
for lib in libmpegaudio libmpegaudio_reader; do
  soname=$(objdump -p "$libdir/$lib.so" | awk '/SONAME/ {print $2}')
  [ "$soname" = "$lib.so.0" ] || { echo "unexpected soname $soname"; exit 1; }
done
[ -f "$tmp/prefix/include/mpegaudio_reader.h" ] || { echo "the reader's header is not installed"; exit 1; }
echo "installed package works: decoder and reader, CMake and pkg-config, shared and static"
