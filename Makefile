# Thin front for the CMake build: everything lands in build/.
BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: all configure run test bench fuzz clean

all: configure
	cmake --build $(BUILD) -j $(JOBS)

configure:
	@scripts/packages.sh
	@test -f $(BUILD)/CMakeCache.txt || cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release

run: all
	$(BUILD)/bin/board-run $(BUILD)/loader.elf --run-kernel

test: all
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: all
	cmake --build $(BUILD) --target bench-run

# Runs every fuzzer for FUZZ_SECONDS seconds each (make fuzz FUZZ_SECONDS=600).
FUZZ_SECONDS ?= 60
fuzz: all
	FUZZ_SECONDS=$(FUZZ_SECONDS) cmake --build $(BUILD) --target fuzz-run

clean:
	rm -rf $(BUILD)
