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

# The two widths' suites, each with its own two displays and their Wine
# prefixes: the tests that open windows run one at a time on each display,
# the headless ones beside them. With 8 processors or more both suites run at
# once (the 64-bit one's report follows the 32-bit one's when both are done;
# an interrupt reaches both) with six entries each at a time, otherwise one
# after the other with four. Both run, and either failing fails the target.
MANY_PROCESSORS := $(shell [ "$$(nproc 2>/dev/null || echo 2)" -ge 8 ] && echo 1 || echo 0)
WIDTHS_AT_ONCE ?= $(MANY_PROCESSORS)
TEST_JOBS ?= $(if $(filter 1,$(MANY_PROCESSORS)),6,4)
suite32 = CORVELLA_BUILD=$(abspath $(BUILD)) CORVELLA_REQUIRE_CASES=1 scripts/with-display --second \
    ctest --test-dir $(BUILD) --output-on-failure --timeout 300 -j $(TEST_JOBS)
suite64 = CORVELLA_BUILD=$(abspath $(BUILD64)) CORVELLA_WINEARCH=win64 CORVELLA_REQUIRE_CASES=1 \
    scripts/with-display --second ctest --test-dir $(BUILD64) --output-on-failure --timeout 300 -j $(TEST_JOBS)

test: build
	@status=0; \
	if [ "$(WIDTHS_AT_ONCE)" = 1 ]; then \
	    report=$$(mktemp); \
	    setsid env --default-signal=INT $(suite64) >"$$report" 2>&1 </dev/null & wide=$$!; \
	    trap 'kill -INT -- -$$wide 2>/dev/null' INT TERM; \
	    echo "== the 32-bit build"; $(suite32) || status=1; \
	    wait $$wide || status=1; \
	    echo "== the 64-bit build"; cat "$$report"; rm -f "$$report"; \
	else \
	    echo "== the 32-bit build"; $(suite32) || status=1; \
	    echo "== the 64-bit build"; $(suite64) || status=1; \
	fi; \
	exit $$status

screenshots: build
	@CORVELLA_BUILD=$(abspath $(BUILD)) scripts/with-display scripts/screenshots

clean:
	rm -rf $(BUILD)
