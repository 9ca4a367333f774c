#!/bin/sh
# Checks a packager's build (scripts/packager-build.sh) as installed with
# DESTDIR into a staged root: the multiarch layout, versioned exports only,
# RELRO and immediate binding, a position-independent mpadec, fortified and
# stack-protected code, no run paths, and pkg-config and the CMake package
# serving a C host from the staged root.
# Usage: check_packager.sh BUILD_DIR SOURCE_DIR
set -e
build=$(cd "$1" && pwd); src=$(cd "$2" && pwd)
stream="$src/tests/vectors/l1-fl4.bit"
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
root="$tmp/root"
DESTDIR="$root" cmake --install "$build" >/dev/null
lib="$root/usr/lib/$multiarch"
fail() { echo "packager check: $*"; exit 1; }

for f in usr/include/mpegaudio.h usr/include/mpegaudio_reader.h usr/bin/mpadec usr/share/man/man1/mpadec.1 \
         "usr/lib/$multiarch/libmpegaudio.so.0" "usr/lib/$multiarch/libmpegaudio_reader.so.0" \
         "usr/lib/$multiarch/libmpegaudio.a" "usr/lib/$multiarch/libmpegaudio_reader.a" \
         "usr/lib/$multiarch/pkgconfig/mpegaudio.pc" "usr/lib/$multiarch/pkgconfig/mpegaudio-reader.pc" \
         "usr/lib/$multiarch/cmake/MpegAudio/MpegAudioConfig.cmake"; do
  [ -e "$root/$f" ] || fail "/$f is not installed"
done
unexpected=$(cd "$root" && find . -type f | grep -v -e "^./usr/include/" -e "^./usr/lib/$multiarch/" -e "^./usr/bin/mpadec$" \
             -e "^./usr/share/man/" || true)
[ -z "$unexpected" ] || fail "installed outside the layout: $unexpected"

"$src/tests/check_exports.sh" "$lib/libmpegaudio.so.0" >/dev/null
"$src/tests/check_reader_exports.sh" "$lib/libmpegaudio_reader.so.0" "$root/usr/include/mpegaudio_reader.h" >/dev/null

# Hardening, from the ELF files themselves.
for elf in "$lib/libmpegaudio.so.0" "$lib/libmpegaudio_reader.so.0" "$root/usr/bin/mpadec"; do
  name=$(basename "$elf")
  readelf -lW "$elf" | grep -q GNU_RELRO || fail "$name: no RELRO"
  readelf -dW "$elf" | grep -Eq '\(BIND_NOW\)|\(FLAGS\).*BIND_NOW|\(FLAGS_1\).*NOW' || fail "$name: no immediate binding"
  if readelf -dW "$elf" | grep -Eq '\((RPATH|RUNPATH)\)'; then fail "$name: has a run path"; fi
  imports=$(nm -D --undefined-only "$elf" | awk '{print $2}' | sed 's/@.*//')
  echo "$imports" | grep -qx '__stack_chk_fail' || fail "$name: not stack-protected"
done
# Fortified: mpadec calls the checked variants (the libraries' copies are all
# of sizes known only at run time, which leave the plain calls), and every
# unit of ours was compiled with _FORTIFY_SOURCE and the stack protector.
nm -D --undefined-only "$root/usr/bin/mpadec" | grep -q '__[a-z]*_chk' || fail "mpadec: not fortified"
ours=$(grep '"command"' "$build/compile_commands.json" | grep -e "-c $src/src/" -e "-c $src/tools/" || true)
[ "$(echo "$ours" | grep -c .)" -gt 40 ] || fail "no compile commands for our units"
if echo "$ours" | grep -q -- ' -O3'; then fail "a unit of ours got -O3"; fi
unhardened=$(echo "$ours" |
             { grep -v -- '-D_FORTIFY_SOURCE=[1-9].*-fstack-protector-strong\|-fstack-protector-strong.*-D_FORTIFY_SOURCE=[1-9]' || true; } | head -1)
[ -z "$unhardened" ] || fail "a unit built without fortification or stack protector: $unhardened"
readelf -hW "$root/usr/bin/mpadec" | grep -q 'Type: *DYN' || fail "mpadec is not position-independent"
readelf -dW "$root/usr/bin/mpadec" | grep -Eq '\(FLAGS_1\).*PIE' || fail "mpadec is not a PIE"
for archive in "$lib/libmpegaudio.a" "$lib/libmpegaudio_reader.a"; do
  nm "$archive" 2>/dev/null | grep -q '__stack_chk_fail' || fail "$(basename "$archive"): not stack-protected"
done
# The packager's flags as given: dpkg-buildflags' options, no -O3 of CMake's.
producer=$(readelf --debug-dump=info "$lib/libmpegaudio.so.0" 2>/dev/null | grep -m1 'DW_AT_producer' || true)
echo "$producer" | grep -q -- '-fstack-protector-strong' || fail "the packager's flags did not reach the library: $producer"
if echo "$producer" | grep -q -- '-O3'; then fail "the library was built with -O3: $producer"; fi

# A C host against the staged root.
"$build/example_host" < "$stream" > "$tmp/expected.pcm"
"$build/example_reader" "$stream" > "$tmp/expected_reader.pcm" 2>/dev/null
export PKG_CONFIG_SYSROOT_DIR="$root" PKG_CONFIG_LIBDIR="$lib/pkgconfig"
for pc in mpegaudio mpegaudio-reader; do
  include=$(pkg-config --cflags-only-I $pc | sed 's/^-I//; s/ *$//')
  [ "$(cd "$include" && pwd -P)" = "$(cd "$root/usr/include" && pwd -P)" ] || fail "pkg-config --cflags $pc: $include"
done
cc -o "$tmp/pc_host" "$src/examples/host.c" $(pkg-config --cflags --libs mpegaudio)
# (The shared reader's decoder is found in the staged root as in a sysroot.)
cc -o "$tmp/pc_reader" "$src/examples/reader.c" $(pkg-config --cflags --libs mpegaudio-reader) -Wl,-rpath-link,"$lib"
cc -o "$tmp/pc_reader_static" "$src/examples/reader.c" $(pkg-config --cflags mpegaudio-reader) \
   "$lib/libmpegaudio_reader.a" "$lib/libmpegaudio.a" $(pkg-config --libs-only-other --static mpegaudio-reader) -lstdc++ -lm
unset PKG_CONFIG_SYSROOT_DIR PKG_CONFIG_LIBDIR
cmake -S "$src/tests/install" -B "$tmp/consumer" -DCMAKE_PREFIX_PATH="$root/usr" \
      -DHOST_SOURCE="$src/examples/host.c" -DREADER_SOURCE="$src/examples/reader.c" >/dev/null
cmake --build "$tmp/consumer" >/dev/null
for host in "$tmp/pc_host" "$tmp/consumer/host_shared" "$tmp/consumer/host_static"; do
  LD_LIBRARY_PATH="$lib" "$host" < "$stream" > "$tmp/out.pcm"
  cmp "$tmp/out.pcm" "$tmp/expected.pcm" || fail "$host differs"
done
for host in "$tmp/pc_reader" "$tmp/pc_reader_static" "$tmp/consumer/reader_shared" "$tmp/consumer/reader_static"; do
  LD_LIBRARY_PATH="$lib" "$host" "$stream" > "$tmp/out.pcm" 2>/dev/null
  cmp "$tmp/out.pcm" "$tmp/expected_reader.pcm" || fail "$host differs"
done
echo "packager's build: lib/$multiarch layout, versioned exports, RELRO, BIND_NOW, PIE, fortified, stack-protected;"
echo "pkg-config and the CMake package serve C hosts from the staged root"
