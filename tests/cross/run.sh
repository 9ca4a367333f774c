#!/bin/sh
# Cross-builds the libraries, mpadec and the suite's programs for one Linux
# target (aarch64, s390x or i686) with Debian's cross compiler, and runs them
# under qemu-user, called directly (no binfmt registration needed):
# - the unit tests below, which need no host tools, CTest running them
#   through the emulator (CMAKE_CROSSCOMPILING_EMULATOR);
# - every compliance and reference stream through the decoder in 16-bit and
#   in float at each vector level the target has, held to the md5s the
#   x86-64 build records (tests/vectors/decode_md5.txt,
#   decode_float_md5.txt), and through the reader with seeks, held to
#   js/test/digests.tsv: the values, as little-endian samples, whatever the
#   machine's order;
# - mpadec on every compliance and reference stream and on the fixtures
#   (tags, a concatenation, mono, damage, a range, --info, one file on
#   three threads), in each sample type, as WAV and raw: each file
#   byte-identical to the native build's.
# usage: run.sh <aarch64|s390x|i686> <build dir> <native mpadec> [jobs]
set -e
arch="$1"; build="$2"; native="$3"; jobs="${4:-2}"
here=$(cd "$(dirname "$0")/../.." && pwd)
case "$arch" in
  aarch64) triple=aarch64-linux-gnu; qemu="qemu-aarch64-static" ;;
  s390x) triple=s390x-linux-gnu; qemu="qemu-s390x-static" ;;
  i686) triple=i686-linux-gnu; qemu="qemu-i386-static" ;;
  *) echo "unknown target $arch"; exit 2 ;;
esac
[ -x "$native" ] || { echo "no native mpadec at $native"; exit 2; }

# Left out: the mpadec_* tests (they start mpadec as a host program), the
# tests that run lame or twolame (reader_gapless_test, reader_seek_test),
# the export, install and example checks (host tools over host files), and
# the sweeps of damaged and hostile input (corrupt_stream_test,
# stream_planted_headers_test, stream_free_format_test, layer3_hostile_test,
# layer2_robustness_test, robustness_*, reader_damage_test: bounds and
# refusals, which the sanitizer builds hold, minutes each under emulation).
# The sweeps of every stream through every way of reading run on a stream
# of each kind (<program>_few, tests/CMakeLists.txt).
tests="api_exports_test api_hostile_input_test api_memory_test core_frame_pipeline_test core_interleave_test
core_synthesis_test huffman_lookup_test huffman_pair_test huffman_spectrum_test layer1_decoder_test
layer1_conformance_test layer2_alloc_tables_test layer2_conformance_test layer2_decoder_test layer2_requantize_test
layer3_decoder_test layer3_hybrid_test layer3_requantize_test layer3_reservoir_test layer3_scale_factors_test
layer3_side_info_test layer3_stereo_test output_types_test reader_api_test reader_fuzz_corpus_test
reader_mono_samples_test reader_sample_convert_test reader_tags_test shared_library_test signal_tables_test simd_levels_test
stream_bit_reader_test stream_bit_window_test stream_check_word_test stream_frame_start_test synthesis_simd_test
thread_test reader_wasm_digests_test wasm_table_generators_test"
few="reader_sample_types_test reader_streams_test layer3_conformance_test reference_streams_test"
# Every compliance and reference stream at each level the target has
# (simd_level_streams_<level>: 16-bit and float against the recorded md5s).
# shellcheck disable=SC2086
ctests="$(echo $tests | sed 's/ /|/g')|$(echo $few | sed 's/\([a-z0-9_]*\)/\1_few/g; s/ /|/g')|simd_level_streams_.*"

# Ninja, as the Makefile generator builds the targets named together one
# after another (a directory another generator configured is made anew).
if [ -f "$build/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$build/CMakeCache.txt"; then
  rm -rf "$build"
fi
cmake -G Ninja -S "$here" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/toolchain-linux-$arch.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DMPEGAUDIO_BUILD_BENCH=OFF -DMPEGAUDIO_INSTALL=OFF >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j "$jobs" --target mpegaudio mpegaudio_reader mpadec simd_levels_streams_test $tests $few
ctest --test-dir "$build" --output-on-failure -j "$jobs" -R "^($ctests)\$"

# mpadec: the same files as the native build's, byte for byte.
emu="$qemu -L /usr/$triple -E LD_LIBRARY_PATH=/lib"  # /lib first: cmake/cross-linux-common.cmake says why
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
vectors="$here/tests/vectors"
fixtures="$here/js/test/fixtures"
fails=0
runs=0
same() {  # name, then mpadec's arguments with @OUT@ for the output file
  name="$1"; shift
  n=""; c=""
  for a in "$@"; do
    case "$a" in
      @OUT@) n="$n $tmp/native.out"; c="$c $tmp/cross.out" ;;
      *) n="$n $a"; c="$c $a" ;;
    esac
  done
  rm -f "$tmp"/native.* "$tmp"/cross.*
  # shellcheck disable=SC2086
  "$native" -q $n >"$tmp/native.stdout" 2>/dev/null || true
  # shellcheck disable=SC2086
  $emu "$build/mpadec" -q $c >"$tmp/cross.stdout" 2>/dev/null || true
  runs=$((runs + 1))
  if [ ! -s "$tmp/native.out" ] && [ ! -s "$tmp/native.stdout" ]; then
    echo "FAIL mpadec on $arch: the native build gave nothing for $name"
    fails=$((fails + 1))
  elif ! cmp -s "$tmp/native.stdout" "$tmp/cross.stdout" ||
       { [ -e "$tmp/native.out" ] && ! cmp -s "$tmp/native.out" "$tmp/cross.out"; }; then
    echo "FAIL mpadec on $arch: $name differs from the native build's"
    fails=$((fails + 1))
  fi
}
for s in "$vectors"/*.bit "$vectors"/reference/*.mp3 "$vectors"/reference/*.mp2; do
  same "$(basename "$s")" "$s" -o @OUT@
done
same "concat-tags.mp3" "$fixtures/concat-tags.mp3" -o @OUT@
same "concat-tags.mp3 --no-gapless --raw" "$fixtures/concat-tags.mp3" --no-gapless --raw -o @OUT@
same "mono.mp3" "$fixtures/mono.mp3" -o @OUT@
same "mono.mp3 --stereo" "$fixtures/mono.mp3" --stereo -o @OUT@
same "damaged.mp2" "$fixtures/damaged.mp2" -o @OUT@
same "l3-compl.bit --start 0.5 --duration 1.25" "$vectors/l3-compl.bit" --start 0.5 --duration 1.25 -o @OUT@
same "concat-tags.mp3 --info" --info "$fixtures/concat-tags.mp3"
same "l3-compl.bit --float" "$vectors/l3-compl.bit" --float -o @OUT@
same "M2L3_compl24.bit --bits 24" "$vectors/M2L3_compl24.bit" --bits 24 -o @OUT@
same "l2-fl16.bit --bits 32" "$vectors/l2-fl16.bit" --bits 32 -o @OUT@
same "l3-he_mode.bit --mono" "$vectors/l3-he_mode.bit" --mono -o @OUT@
same "concat-tags.mp3 --float --raw" "$fixtures/concat-tags.mp3" --float --raw -o @OUT@
same "concat-tags.mp3 --bits 24 --raw" "$fixtures/concat-tags.mp3" --bits 24 --raw -o @OUT@
# One file on three threads, each writing its samples at their place.
same "l3-sin1k0db.bit -j 3" "$vectors/l3-sin1k0db.bit" -j 3 -o @OUT@
same "l3-sin1k0db.bit -j 3 --bits 24" "$vectors/l3-sin1k0db.bit" -j 3 --bits 24 -o @OUT@
[ "$fails" -eq 0 ] || { echo "$fails of $runs mpadec outputs differ on $arch"; exit 1; }
echo "$arch: $runs mpadec outputs byte-identical to the native build's"
