# The two commands for a fresh machine: `make demo` and `make test`.
# Both widths are built: the 32-bit module, host kit and host in $(BUILD)/bin,
# the 64-bit ones in $(BUILD)/bin64 (the bin folder of the 64-bit build,
# $(BUILD)/w64, which has its own Wine prefix).
BUILD ?= build
BUILD64 = $(BUILD)/w64
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all deps build demo test screenshots clean

all: build

deps:
	@scripts/install-deps

$(BUILD)/CMakeCache.txt: | deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release >/dev/null

$(BUILD64)/CMakeCache.txt: | deps
	@cmake -S . -B $(BUILD64) -DCMAKE_BUILD_TYPE=Release -DCORVELLA_WIDTH=64 >/dev/null

build: deps $(BUILD)/CMakeCache.txt $(BUILD64)/CMakeCache.txt
	@cmake --build $(BUILD) -j $(JOBS) -- --no-print-directory
	@cmake --build $(BUILD64) -j $(JOBS) -- --no-print-directory
	@ln -sfn w64/bin $(BUILD)/bin64

demo: build
	@scripts/demo

# The 32-bit suite, then the 64-bit one (each with its own display and Wine
# prefix); both run, and either failing fails the target.
test: build
	@status=0; \
	echo "== the 32-bit build"; \
	CORVELLA_BUILD=$(abspath $(BUILD)) CORVELLA_REQUIRE_CASES=1 scripts/with-display ctest --test-dir $(BUILD) \
	    --output-on-failure --timeout 300 -j 4 || status=1; \
	echo "== the 64-bit build"; \
	CORVELLA_BUILD=$(abspath $(BUILD64)) CORVELLA_WINEARCH=win64 CORVELLA_REQUIRE_CASES=1 scripts/with-display \
	    ctest --test-dir $(BUILD64) --output-on-failure --timeout 300 -j 4 || status=1; \
	exit $$status

screenshots: build
	@CORVELLA_BUILD=$(abspath $(BUILD)) scripts/with-display scripts/screenshots

clean:
	rm -rf $(BUILD)
