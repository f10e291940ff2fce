# The two commands for a fresh machine: `make demo` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build demo test screenshots clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/CMakeCache.txt: | deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null

build: deps $(BUILD)/CMakeCache.txt
	@cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory

demo: build
	@scripts/demo

test: build
	@CORVELLA_BUILD=$(abspath $(BUILD)) CORVELLA_REQUIRE_CASES=1 scripts/with-display ctest --test-dir $(BUILD) \
	    --output-on-failure --timeout 300 -j 4

screenshots: build
	@CORVELLA_BUILD=$(abspath $(BUILD)) scripts/with-display scripts/screenshots

clean:
	rm -rf $(BUILD)
