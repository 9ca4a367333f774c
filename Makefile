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
