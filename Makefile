# Thin front for the CMake build: everything lands in build/.
BUILD ?= build
JOBS  ?= $(shell nproc)

.PHONY: all configure run test bench clean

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

clean:
	rm -rf $(BUILD)
