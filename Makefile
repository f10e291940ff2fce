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

# The two widths' suites run side by side, each with its own display and Wine prefix.
test: build
	@CORVELLA_BUILD=$(abspath $(BUILD)) CORVELLA_REQUIRE_CASES=1 scripts/with-display ctest --test-dir $(BUILD) \
	    --output-on-failure --timeout 300 -j 4 > $(BUILD)/test32.log 2>&1 & \
	CORVELLA_BUILD=$(abspath $(BUILD64)) CORVELLA_WINEARCH=win64 CORVELLA_REQUIRE_CASES=1 \
	    scripts/with-display ctest --test-dir $(BUILD64) --output-on-failure --timeout 300 -j 4 > $(BUILD)/test64.log 2>&1; \
	status64=$$?; wait $$!; status32=$$?; \
	echo "== 32-bit"; cat $(BUILD)/test32.log; echo "== 64-bit"; cat $(BUILD)/test64.log; \
	[ $$status32 -eq 0 ] && [ $$status64 -eq 0 ]

screenshots: build
	@CORVELLA_BUILD=$(abspath $(BUILD)) scripts/with-display scripts/screenshots

clean:
	rm -rf $(BUILD)
