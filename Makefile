# Front door: `make demo`, `make test`, `make bench`. Each installs what it needs.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

# Debian packages the build and the tests need (lame and sox make the mpadec test streams).
BUILD_PACKAGES = cmake g++ make pkg-config binutils libgtest-dev libbenchmark-dev lame sox

.PHONY: all build demo test bench deps clean

all: build

deps:
	@./scripts/ensure-packages.sh $(BUILD_PACKAGES)

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# The demo builds mpadec alone.
demo: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS) --target mpadec
	$(BUILD)/mpadec --info examples/sample.mp3
	$(BUILD)/mpadec examples/sample.mp3 -o $(BUILD)/sample.wav
	@echo "decoded examples/sample.mp3 to $(BUILD)/sample.wav"

test: build sanitize-test tsan-test fuzz-smoke windows-test cross-test packager-test deb-test python-test python-asan-test wasm-test
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# A packager's build (scripts/packager-build.sh: a fresh tree, build type None,
# dpkg-buildflags with every hardening feature, /usr with lib/<multiarch>,
# no benchmarks, no fuzz targets), its suite, and its files as installed with
# DESTDIR into a staged root (tests/check_packager.sh). `make deb` makes the
# Debian packages from the same tree (CPack: libmpegaudio0, libmpegaudio-dev,
# mpadec, into $(PKG_BUILD)/packages); `make deb-test` checks them.
PKG_BUILD ?= build-packager
.PHONY: packager-build packager-test deb deb-test
packager-build: deps
	@./scripts/ensure-packages.sh dpkg-dev
	./scripts/packager-build.sh $(PKG_BUILD) $(JOBS)

packager-test: packager-build
	ctest --test-dir $(PKG_BUILD) --output-on-failure -j $(JOBS)
	./tests/check_packager.sh $(PKG_BUILD) .

deb: packager-build
	cd $(PKG_BUILD) && cpack -G DEB

deb-test: deb
	./tests/check_deb.sh $(PKG_BUILD) .

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, the
# thread test under ThreadSanitizer, and a short run of every fuzz target.
# All built with clang, each in a directory of its own.
SAN_PACKAGES = clang libclang-rt-dev llvm
SAN_CMAKE = -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DMPEGAUDIO_BUILD_BENCH=OFF
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
FUZZ_BUILD ?= build-libfuzzer
FUZZ_SECONDS ?= 15
SAN_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

.PHONY: san-deps sanitize-test tsan-test fuzz-build fuzz-smoke fuzz
san-deps: deps
	@./scripts/ensure-packages.sh $(SAN_PACKAGES)

# Left out: the export-table and install checks, which look at the files the
# plain build makes; instrumentation adds its own symbols and constructors,
# and an instrumented install cannot serve an uninstrumented host.
sanitize-test: san-deps
	cmake -S . -B $(ASAN_BUILD) $(SAN_CMAKE) -DMPEGAUDIO_SANITIZE=address,undefined
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	$(SAN_ENV) ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS) -E '^(exported_symbols|reader_exported_symbols|install_package)$$'

# The thread test, and mpadec -j N on one file: the threads of its ranges
# (raw output with format changes, ranges, damaged frames around every piece,
# files written at their place: seconds under the sanitizer).
tsan-test: san-deps
	cmake -S . -B $(TSAN_BUILD) $(SAN_CMAKE) -DMPEGAUDIO_SANITIZE=thread
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target thread_test mpadec mpadec_parallel_test
	$(SAN_ENV) $(TSAN_BUILD)/tests/thread_test
	$(SAN_ENV) $(TSAN_BUILD)/tests/mpadec_parallel_test \
	  --gtest_filter='ParallelDecode.ConcatenationWithFormatChanges:ParallelDecode.Ranges:ParallelDecode.DamagedFramesAroundEveryPiece:ParallelDecode.WrittenAtTheirPlaceOrToNowhere'

fuzz-build: san-deps
	cmake -S . -B $(FUZZ_BUILD) $(SAN_CMAKE) -DMPEGAUDIO_SANITIZE=address,undefined -DMPEGAUDIO_BUILD_FUZZ=ON \
	  -DMPEGAUDIO_BUILD_TESTS=OFF -DMPEGAUDIO_BUILD_TOOLS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets

fuzz-smoke: fuzz-build
	./fuzz/run.sh --build $(FUZZ_BUILD) --time $(FUZZ_SECONDS)

# Long fuzzing: make fuzz FUZZ_SECONDS=3600
fuzz: fuzz-build
	./fuzz/run.sh --build $(FUZZ_BUILD) --time $(FUZZ_SECONDS)

bench: build
	@for b in $(BUILD)/bench/*_bench; do [ -x "$$b" ] && "$$b"; done; true

# mpadec -j N on the hour-long streams of make_streams.sh, to a WAV file on
# /tmp and to --null, 1 thread to every CPU (PARALLEL_BENCH_ARGS: --cpus,
# --runs, --threads; bench/parallel_bench.py).
.PHONY: parallel-bench
parallel-bench: build
	./bench/make_streams.sh $(BUILD)/bench-streams
	/usr/bin/python3 bench/parallel_bench.py $(BUILD)/mpadec $(BUILD)/bench-streams/hour $(PARALLEL_BENCH_ARGS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD) $(PKG_BUILD) $(WIN_BUILD) $(WIN64_BUILD) $(CROSS_BUILD)

# The Windows product, 32-bit (build-win32/) and 64-bit (build-win64/),
# cross-built with mingw-w64 (its posix thread model, for mpadec's
# std::thread): the decoder DLL and its import libraries (libmpegaudio.dll.a,
# mpegaudio.lib), the reader DLL and its own (libmpegaudio_reader.dll.a,
# mpegaudio_reader.lib), mpadec.exe linked statically, the test hosts, and
# the checks of their exports and imports.
WIN_BUILD ?= build-win32
WIN64_BUILD ?= build-win64
WIN_PACKAGES = g++-mingw-w64-i686-posix binutils-mingw-w64-i686 g++-mingw-w64-x86-64-posix \
  binutils-mingw-w64-x86-64 llvm
WIN_TARGETS = mpegaudio mpegaudio_reader mpadec conformance_host import_host import_host_lib reader_host reader_host_lib
# $(call windows-build,DIR,ARCH): ARCH i686 or x86_64.
define windows-build
	cmake -S . -B $(1) -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-$(2).cmake \
	  -DCMAKE_BUILD_TYPE=Release -DMPEGAUDIO_BUILD_TESTS=OFF -DMPEGAUDIO_BUILD_BENCH=OFF -DMPEGAUDIO_BUILD_TOOLS=ON
	cmake --build $(1) -j $(JOBS) --target $(WIN_TARGETS)
	./tests/win32/check_exports.sh $(1)/mpegaudio.dll
	./tests/win32/check_reader_exports.sh $(1)/mpegaudio_reader.dll include/mpegaudio_reader.h \
	  $(2)-w64-mingw32-objdump $(if $(filter i686,$(2)),_,)
	./tests/win32/check_standalone.sh $(2)-w64-mingw32-objdump $(1)/mpadec.exe
endef
.PHONY: windows windows-test
windows:
	@./scripts/ensure-packages.sh $(WIN_PACKAGES)
	$(call windows-build,$(WIN_BUILD),i686)
	$(call windows-build,$(WIN64_BUILD),x86_64)

# Under Wine, when Wine can be installed, each build: the compliance streams
# through the DLL, hosts linked with the import libraries against the Linux
# build's PCM, and mpadec.exe and the reader's host against the Linux
# build's mpadec and host (tests/win32/run_mpadec.sh).
windows-test: windows build
	@./scripts/ensure-wine.sh
	./tests/win32/run_conformance.sh $(WIN_BUILD)
	./tests/win32/run_mpadec.sh $(WIN_BUILD) $(BUILD)
	./tests/win32/run_conformance.sh $(WIN64_BUILD)
	./tests/win32/run_mpadec.sh $(WIN64_BUILD) $(BUILD)

# Linux on other processors: aarch64 (NEON paths), s390x (big-endian) and
# i686 (SSE2 arithmetic), each cross-built with Debian's compiler into
# $(CROSS_BUILD)/<target> and run under qemu-user, called directly (no binfmt
# needed): unit tests, the streams against the recorded digests, mpadec
# against the native build's files (tests/cross/run.sh says which).
CROSS_BUILD ?= build-cross
CROSS_TARGETS ?= aarch64 s390x i686
CROSS_PACKAGES = g++-aarch64-linux-gnu g++-s390x-linux-gnu g++-i686-linux-gnu qemu-user-static libgtest-dev ninja-build
.PHONY: cross-test
cross-test: build
	@./scripts/ensure-packages.sh $(CROSS_PACKAGES)
	@for t in $(CROSS_TARGETS); do ./tests/cross/run.sh $$t $(CROSS_BUILD)/$$t $(BUILD)/mpadec $(JOBS) || exit 1; done

# The Python package (python/): a wheel built by Debian's python3 on the
# project's CMake (both libraries linked statically into the extension),
# installed into a venv that sees Debian's numpy and pytest; its tests, and
# the same tests over an AddressSanitizer build of the extension.
PYTHON ?= /usr/bin/python3
PY_BUILD ?= build-python
PY_PACKAGES = python3-dev python3-numpy python3-pytest python3-venv python3-pip python3-setuptools \
  python3-wheel pybind11-dev python3-pybind11
PY_ENV = MPEGAUDIO_NATIVE_BUILD=$(CURDIR)/$(PY_BUILD)/native MPEGAUDIO_JOBS=$(JOBS)
.PHONY: python python-test python-asan python-asan-test python-fuzz
python: deps
	@./scripts/ensure-packages.sh $(PY_PACKAGES)
	rm -f $(PY_BUILD)/dist/mpegaudio-*.whl
	$(PY_ENV) $(PYTHON) -m pip wheel -q --no-build-isolation --no-deps -w $(PY_BUILD)/dist ./python
	[ -x $(PY_BUILD)/venv/bin/python ] || $(PYTHON) -m venv --system-site-packages $(PY_BUILD)/venv
	$(PY_BUILD)/venv/bin/pip install -q --no-deps --no-index --force-reinstall $(PY_BUILD)/dist/mpegaudio-*.whl

python-test: python
	$(PY_ENV) MPEGAUDIO_WHEEL="$$(ls $(CURDIR)/$(PY_BUILD)/dist/mpegaudio-*.whl)" \
	  $(PY_BUILD)/venv/bin/python -m pytest -q -p no:cacheprovider python/tests

# The C++ runtime is preloaded with the sanitizer: its exceptions are
# intercepted, and python3 itself does not load it.
PY_ASAN_RUN = PYTHONPATH=$(CURDIR)/$(PY_BUILD)/asan/lib \
  LD_PRELOAD="$$(gcc -print-file-name=libasan.so) $$(gcc -print-file-name=libstdc++.so)" \
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 $(PY_ENV)
python-asan: python
	cd python && MPEGAUDIO_SANITIZE=address,undefined MPEGAUDIO_NATIVE_BUILD=$(CURDIR)/$(PY_BUILD)/asan/native \
	  MPEGAUDIO_JOBS=$(JOBS) $(PYTHON) setup.py -q build --build-base $(CURDIR)/$(PY_BUILD)/asan/setuptools \
	  --build-lib $(CURDIR)/$(PY_BUILD)/asan/lib

python-asan-test: python-asan
	$(PY_ASAN_RUN) $(PYTHON) -m pytest -q -p no:cacheprovider python/tests -k 'not wheel'

# The Python-level fuzz (fuzz/python_read_fuzz.py: the fuzz corpora, mutated,
# through read, open/seek/read and blocks) on the sanitizer build for
# PY_FUZZ_SECONDS; inputs that fail are kept in $(PY_BUILD)/python-fuzz.
# (make test runs a bounded pass of it among the Python tests.)
PY_FUZZ_SECONDS ?= 600
python-fuzz: python-asan
	$(PY_ASAN_RUN) $(PYTHON) fuzz/python_read_fuzz.py --seconds $(PY_FUZZ_SECONDS) \
	  --out $(CURDIR)/$(PY_BUILD)/python-fuzz

# The WebAssembly build and the npm package in js/: Debian's emscripten
# builds the decoder and the reader as they are into $(WASM_BUILD)/, and the
# module goes beside the package's JavaScript. wasm-test runs the package's
# suite (node --test: every stream against js/test/digests.tsv, which the
# native suite checks too; the packed tarball; headless Chromium; ten seconds
# of the fuzz loop). The node
# on PATH may not be Debian's, so emscripten's optimizer is shown Debian's
# modules.
WASM_BUILD ?= build-wasm
WASM_ENV = NODE_PATH=/usr/share/nodejs
# The lists of sources built at -Oz and without the loop vectorizer are
# cache entries (to try others with cmake -D); a build directory made
# before they last changed would keep its old ones, so make drops them.
WASM_LISTS = -UMPEGAUDIO_WASM_SMALL -UMPEGAUDIO_WASM_SCALAR_LOOPS
.PHONY: wasm wasm-portable wasm-test wasm-fuzz wasm-bench
wasm:
	@./scripts/ensure-packages.sh emscripten cmake make
	$(WASM_ENV) emcmake cmake -S js -B $(WASM_BUILD) -DCMAKE_BUILD_TYPE=Release $(WASM_LISTS) >/dev/null
	$(WASM_ENV) cmake --build $(WASM_BUILD) -j $(JOBS)
	cp $(WASM_BUILD)/mpegaudio.wasm js/mpegaudio.wasm

# The portable build (no SIMD) is held to the same digests, from a copy of
# the package with its module.
WASM_PORTABLE = $(WASM_BUILD)-portable
wasm-portable:
	@./scripts/ensure-packages.sh emscripten cmake make
	$(WASM_ENV) emcmake cmake -S js -B $(WASM_PORTABLE) -DCMAKE_BUILD_TYPE=Release -DMPEGAUDIO_WASM_SIMD=OFF $(WASM_LISTS) >/dev/null
	$(WASM_ENV) cmake --build $(WASM_PORTABLE) -j $(JOBS)
	rm -rf $(WASM_PORTABLE)/tree && mkdir -p $(WASM_PORTABLE)/tree/js
	cp -r js/*.js js/test $(WASM_PORTABLE)/mpegaudio.wasm $(WASM_PORTABLE)/tree/js/
	ln -s $(CURDIR)/tests $(WASM_PORTABLE)/tree/tests

wasm-test: wasm wasm-portable
	@./scripts/ensure-packages.sh chromium || echo "chromium could not be installed: the browser test skips"
	cd js && node --test test/
	cd $(WASM_PORTABLE)/tree/js && node --test test/streams.test.mjs

# Five minutes of the JavaScript fuzz loop over fuzz/corpus (WASM_FUZZ_SECONDS;
# MPEGAUDIO_FUZZ_SEEK=1 holds seeks to the whole decode too).
WASM_FUZZ_SECONDS ?= 300
wasm-fuzz: wasm
	node js/test/fuzz.mjs $(WASM_FUZZ_SECONDS)

# The bundle's size: the JavaScript minified with Debian's terser, the module,
# raw and gzipped.
.PHONY: wasm-size
wasm-size: wasm
	@./scripts/ensure-packages.sh terser
	./js/size.sh

# The benchmark streams decoded by the module and by mpadec --null.
wasm-bench: wasm build
	./bench/make_streams.sh $(BUILD)/bench-streams
	node bench/wasm_bench.mjs $(BUILD)/bench-streams $(BUILD)/mpadec
