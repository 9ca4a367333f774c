# Front door: `make demo`, `make test`, `make bench`. Each installs what it needs.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

# Debian packages the build and the tests need.
BUILD_PACKAGES = cmake g++ make pkg-config binutils libgtest-dev libbenchmark-dev

.PHONY: all build demo test bench deps clean

all: build

deps:
	@./scripts/ensure-packages.sh $(BUILD_PACKAGES)

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

demo: build
	$(BUILD)/mpadec --info examples/sample.mp3
	$(BUILD)/mpadec examples/sample.mp3 -o $(BUILD)/sample.wav
	@echo "decoded examples/sample.mp3 to $(BUILD)/sample.wav"

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD)/bench/*_bench; do [ -x "$$b" ] && "$$b"; done; true

clean:
	rm -rf $(BUILD)

# The 32-bit Windows DLL, cross-built with mingw-w64, and its export check.
WIN_BUILD ?= build-win32
.PHONY: windows windows-test
windows:
	@./scripts/ensure-packages.sh g++-mingw-w64-i686 binutils-mingw-w64-i686
	cmake -S . -B $(WIN_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DMPEGAUDIO_BUILD_TESTS=OFF -DMPEGAUDIO_BUILD_BENCH=OFF -DMPEGAUDIO_BUILD_TOOLS=OFF
	cmake --build $(WIN_BUILD) -j $(JOBS) --target mpegaudio conformance_host
	./tests/win32/check_exports.sh $(WIN_BUILD)/mpegaudio.dll

# Compliance streams through the DLL under Wine, when Wine can be installed.
windows-test: windows
	@./scripts/ensure-wine.sh
	./tests/win32/run_conformance.sh $(WIN_BUILD)
