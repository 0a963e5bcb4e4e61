# The two commands of the README: `make run` and `make test`.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60

BUILD_DEBUG := build/debug
BUILD_TEST := build/sanitize
BUILD_BENCH := build/release
BUILD_FUZZ := build/fuzz

.PHONY: all setup build run test bench fuzz clean

all: build

setup:
	@scripts/setup

$(BUILD_DEBUG)/build.ninja:
	cmake -S . -B $(BUILD_DEBUG) -G Ninja -DCMAKE_BUILD_TYPE=Debug

build: setup $(BUILD_DEBUG)/build.ninja
	cmake --build $(BUILD_DEBUG) -j $(JOBS)

# Builds the program with its front end (no test programs: those are
# `make test`'s) and opens the window; it runs until the window is closed.
# ARGS go to the program (`make run ARGS=--version`).
run: setup $(BUILD_DEBUG)/build.ninja
	cmake --build $(BUILD_DEBUG) -j $(JOBS) --target zumbrelcalendar
	$(BUILD_DEBUG)/desktop/zumbrelcalendar $(ARGS)

# The unit tests run under AddressSanitizer and UndefinedBehaviorSanitizer.
# The fuzz run goes first so that CTest's summary is the last thing printed.
test: setup fuzz
	cmake -S . -B $(BUILD_TEST) -G Ninja -DCMAKE_BUILD_TYPE=sanitize
	cmake --build $(BUILD_TEST) -j $(JOBS)
	cd $(BUILD_TEST) && ctest --output-on-failure -j $(JOBS)

bench: setup
	cmake -S . -B $(BUILD_BENCH) -G Ninja -DCMAKE_BUILD_TYPE=Release -DZC_TESTS=OFF
	cmake --build $(BUILD_BENCH) -j $(JOBS)
	@for b in $(BUILD_BENCH)/bench/*_bench; do echo "== $$b"; $$b; done

# libFuzzer targets, built with clang 14 with the libraries they call
# instrumented for coverage under AddressSanitizer and UBSan, all run at once
# for FUZZ_SECONDS seconds from their seeds (fuzz/seeds/<target>).
fuzz: setup
	cmake -S . -B $(BUILD_FUZZ) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZC_FUZZ=ON -DZC_TESTS=OFF -DZC_BENCH=OFF \
	  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14
	cmake --build $(BUILD_FUZZ) -j $(JOBS) --target fuzz_targets
	scripts/run-fuzzers $(BUILD_FUZZ) $(FUZZ_SECONDS)

clean:
	rm -rf build
