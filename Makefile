# The two entry points of the README: `make run` and `make test`.
BUILD ?= build
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 600
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: deps test-deps bench-deps build programs run test bench fuzz fuzz-build install package sample clean

# What building and running need; the tests, fuzzing and benchmarks add theirs.
deps:
	@bash scripts/install-deps.sh
test-deps:
	@bash scripts/install-deps.sh --test
bench-deps:
	@bash scripts/install-deps.sh --bench

$(BUILD)/build.ninja: | deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)

build: test-deps $(BUILD)/build.ninja
	cmake --build $(BUILD)

# Only what the window needs, so that a first run does not wait for the tests.
programs: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) --target mirvane mirvane-batch mirvane-decode mirvane-decode-tiff man_pages

run: programs
	$(BUILD)/app/mirvane

# The fuzz targets replay their seeds and run for a bounded time from a fixed
# seed, so that a red run can be replayed; then every test.
test: build fuzz-build
	ctest --test-dir $(FUZZ_BUILD) --output-on-failure
	ctest --test-dir $(BUILD) --output-on-failure

fuzz-build: test-deps
	cmake -S . -B $(FUZZ_BUILD) -G Ninja -DMIRVANE_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build $(FUZZ_BUILD)

# Exploratory fuzzing from random seeds, each target FUZZ_SECONDS long: make fuzz FUZZ_SECONDS=3600
fuzz: fuzz-build
	bash fuzz/explore.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

# PREFIX defaults to /usr/local; DESTDIR is honoured.
PREFIX ?= /usr/local
install: programs
	cmake --install $(BUILD) --prefix $(PREFIX)

# A .deb of both programs, their desktop entry, icon and manual pages, in $(BUILD).
package: build
	cmake --build $(BUILD) --target package

bench: bench-deps build
	$(BUILD)/bench/mirvane_bench
	$(BUILD)/bench/window_bench
	$(BUILD)/bench/clipboard_bench
	$(BUILD)/bench/decode_bench
	bash bench/display_bench.sh $(BUILD)/bench/display_bench

# The sample pair, the README's screenshot of it and its composition with a scale bar, made anew.
sample: programs test-deps
	python3 scripts/make-sample.py data/sample
	bash scripts/make-screenshot.sh $(BUILD)/app/mirvane data/sample doc/window.png doc/display-dialog.png
	$(BUILD)/app/mirvane-batch --overwrite --pixel-size 0.5um --scale-bar 50um \
	  data/sample/cells-transparent.bmp data/sample/cells-fluorescence.bmp doc/scale-bar.png

clean:
	rm -rf $(BUILD) $(FUZZ_BUILD)
