// Shared set-up of the engine tests: a zero-filled state and record as the
// module's globals, a host block over test buffers, and a model of one draw
// of the random generator.
#pragma once

#include <cstdint>
#include <vector>

#include "records/filter_state.h"
#include "records/host_block.h"
#include "records/parm_record.h"

// Input and output buffers of one area, with strides that may exceed a row.
struct TestImage {
    int32_t width = 0, height = 0, planes = 3;
    int32_t inStride = 0, outStride = 0;
    std::vector<uint8_t> in, out;
};

// in holds value(x, y, p) at every pixel; padding bytes and out hold fill.
TestImage MakeImage(int32_t width, int32_t height, int32_t planes, int32_t inPadding,
                    int32_t outPadding, uint8_t (*value)(int32_t x, int32_t y, int32_t p),
                    uint8_t fill);

// Sets currentState, currentParams (fresh zero-filled blocks) and
// currentBlock; the blocks are released with the fixture.
struct EngineFixture {
    FilterState* state = nullptr;
    ParmRecord* params = nullptr;
    HostFilterBlock block{};
    EngineFixture();
    ~EngineFixture();
    // Points the block at the image, with inArea = outArea = area and
    // planes 0..image.planes - 1.
    void Attach(TestImage& image, HostRect area);
};

// One draw of rnd(a, b) as the language defines it, on the state's generator.
int32_t ModelDraw(FilterState* state, int32_t a, int32_t b);

// Puts the formulas into the working record and compiles them with CompileAll, which
// installs their routines; a null formula leaves its plane with no routine to run (its code
// buffer no longer holds what was translated).
void InstallFormulas(EngineFixture& fixture, const std::vector<const char*>& formulas);

// A formula that counts its runs in cells[0] (the count is there after the run) and gives 200.
constexpr const char* kCountingFormula = "put(get(0) + 1, 0), 200";
