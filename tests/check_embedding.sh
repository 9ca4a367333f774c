#!/bin/sh
# Builds the host project of tests/embed three ways (find_package of an
# install, add_subdirectory, FetchContent from this source tree) and runs
# its decoder and reader hosts, shared and static, on a stream: each must
# write what the build's own examples write. A subproject builds only the
# libraries, and with the host's flags: the subdirectory host gives Release
# flags of its own, the FetchContent host no build type and plain flags;
# both must reach our units, and our warnings must not reach the host's.
set -e
build="$1"; src="$2"; stream="$3"; example_host="$4"; example_reader="$5"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
jobs=$(nproc 2>/dev/null || echo 2)
"$example_host" < "$stream" > "$tmp/expected_host.pcm"
"$example_reader" "$stream" > "$tmp/expected_reader.pcm" 2>/dev/null
[ -s "$tmp/expected_host.pcm" ] && [ -s "$tmp/expected_reader.pcm" ] || { echo "no reference output"; exit 1; }
cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
# The installed reader finds the installed decoder as a system would.
libdir=$(dirname "$(find "$tmp/prefix" -name 'libmpegaudio.so' | head -1)")

common="-DMPEGAUDIO_SOURCE=$src -DHOST_SOURCE=$src/examples/host.c -DREADER_SOURCE=$src/examples/reader.c
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON"
for mode in package subdirectory fetchcontent; do
  dir="$tmp/$mode"
  path=""
  case $mode in
    package) set -- -DCMAKE_PREFIX_PATH="$tmp/prefix"; path="$libdir" ;;
    subdirectory) set -- -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS_RELEASE="-O1 -DEMBED_HOST_FLAGS" \
                         -DCMAKE_CXX_FLAGS_RELEASE="-O1 -DEMBED_HOST_FLAGS" ;;
    fetchcontent) set -- -DCMAKE_C_FLAGS="-DEMBED_HOST_FLAGS" -DCMAKE_CXX_FLAGS="-DEMBED_HOST_FLAGS" ;;
  esac
  # shellcheck disable=SC2086
  cmake -S "$src/tests/embed" -B "$dir" -DEMBED_MODE=$mode $common "$@" > "$tmp/configure.log" 2>&1 ||
    { cat "$tmp/configure.log"; echo "$mode: configure failed"; exit 1; }
  cmake --build "$dir" -j "$jobs" > "$tmp/build.log" 2>&1 || { cat "$tmp/build.log"; echo "$mode: build failed"; exit 1; }
  for host in host_shared host_static; do
    LD_LIBRARY_PATH="$path" "$dir/$host" < "$stream" > "$tmp/out.pcm"
    cmp "$tmp/out.pcm" "$tmp/expected_host.pcm" || { echo "$mode: $host differs"; exit 1; }
  done
  for host in reader_shared reader_static; do
    LD_LIBRARY_PATH="$path" "$dir/$host" "$stream" > "$tmp/out.pcm" 2>/dev/null
    cmp "$tmp/out.pcm" "$tmp/expected_reader.pcm" || { echo "$mode: $host differs"; exit 1; }
  done
  for host in host_static reader_static; do
    if ldd "$dir/$host" | grep -q libmpegaudio; then echo "$mode: $host links a shared library of ours"; exit 1; fi
  done
  [ $mode = package ] && continue
  # Only the libraries were built.
  extra=$(find "$dir/_deps" "$dir/mpegaudio" -type f \( -name mpadec -o -name '*_test' -o -name '*testlib*.a' \
          -o -name 'example_*' -o -name '*_bench' -o -name 'fuzz_*' \) 2>/dev/null || true)
  [ -z "$extra" ] || { echo "$mode: built more than the libraries: $extra"; exit 1; }
  # The host's flags reach our units (and our -O2 does not); ours stay ours.
  commands="$dir/compile_commands.json"
  ours=$(grep '"command"' "$commands" | grep '/src/api/exports.cpp')
  theirs=$(grep '"command"' "$commands" | grep 'examples/host.c' | head -1)
  echo "$ours" | grep -q -- '-DEMBED_HOST_FLAGS' || { echo "$mode: the host's flags miss our units: $ours"; exit 1; }
  if echo "$ours" | grep -q -- '-O2'; then echo "$mode: our units got -O2: $ours"; exit 1; fi
  if [ $mode = subdirectory ]; then
    echo "$ours" | grep -q -- '-O1' || { echo "$mode: the host's Release flags miss our units"; exit 1; }
  fi
  echo "$ours" | grep -q -- '-Wall' || { echo "$mode: our units lost their warnings"; exit 1; }
  if echo "$theirs" | grep -q -- '-Wall\|-Wextra\|MPEGAUDIO_'; then
    echo "$mode: our options reached the host: $theirs"; exit 1
  fi
done
echo "the libraries serve hosts through find_package, add_subdirectory and FetchContent, shared and static"
