// Shared set-up of the engine tests.
#include "tests/engine/engine_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

#include <windows.h>

#include "compiler/compiler.h"
#include "platform/module_globals.h"
#include "platform/platform.h"

TestImage MakeImage(int32_t width, int32_t height, int32_t planes, int32_t inPadding,
                    int32_t outPadding, uint8_t (*value)(int32_t x, int32_t y, int32_t p),
                    uint8_t fill) {
    TestImage image;
    image.width = width;
    image.height = height;
    image.planes = planes;
    image.inStride = width * planes + inPadding;
    image.outStride = width * planes + outPadding;
    // A height of zero or less still gets one row, so neither vector is empty just because the
    // area has no rows and the block gets real pointers. A 5 by 0 image of 3 planes without
    // padding holds 15 fill bytes.
    image.in.assign(size_t(image.inStride) * (height > 0 ? height : 1), fill);
    image.out.assign(size_t(image.outStride) * (height > 0 ? height : 1), fill);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int32_t p = 0; p < planes; ++p)
                image.in[size_t(y) * image.inStride + x * planes + p] = value(x, y, p);
    return image;
}

EngineFixture::EngineFixture() {
    state = static_cast<FilterState*>(NewPtr(kFilterStateSize));
    params = static_cast<ParmRecord*>(NewPtr(kParmRecordSize));
    params->recordSize = kParmRecordSize;
    state->paramsRef = params;
    currentState = state;
    currentParams = params;
    // These are process-wide globals, so two fixtures must not be alive at once: the second would
    // take them over, and its destructor would null them for the first.
    currentBlock = &block;
}

EngineFixture::~EngineFixture() {
    // The globals are cleared before the blocks go, so that none of them points at released memory
    // between tests.
    currentState = nullptr;
    currentParams = nullptr;
    currentBlock = nullptr;
    DisposPtr(params);
    DisposPtr(state);
}

void EngineFixture::Attach(TestImage& image, HostRect area) {
    block.inArea = area;
    block.outArea = area;
    block.filterArea = area;
    block.inFirstPlane = block.outFirstPlane = 0;
    block.inLastPlane = block.outLastPlane = int16_t(image.planes - 1);
    // The block borrows the vectors' storage, so the image must outlive the run and must not be
    // resized or reassigned after this call.
    block.inPixels = image.in.data();
    block.outPixels = image.out.data();
    block.inStride = image.inStride;
    block.outStride = image.outStride;
}

int32_t ModelDraw(FilterState* state, int32_t a, int32_t b) {
    // Both indices advance before use and wrap from 56 to 1, so entry 0 is not drawn from.
    // Starting at 0 and 31, the first draw combines entries 1 and 32.
    if (++state->rndNextP == 56) state->rndNextP = 1;
    if (++state->rndNext == 56) state->rndNext = 1;
    int32_t& entry = state->rndTable[state->rndNext];
    // The difference is stored back, since later draws build on it. The unsigned arithmetic lets
    // it wrap without signed overflow.
    entry = int32_t(uint32_t(entry) - uint32_t(state->rndTable[state->rndNextP]));
    const int32_t span = int32_t(uint32_t(b) - uint32_t(a));
    // An empty range gives 0 only after the generator has advanced, so it still uses up a draw.
    if (span < 0) return 0;
    // Both ends are included: for a = 0 and b = 255 the remainder is taken modulo 256. An entry of
    // -1 counts as 4294967295 and gives 255.
    return int32_t(uint32_t(a) + uint32_t(entry) % (uint32_t(span) + 1));
}

void InstallFormulas(EngineFixture& fixture, const std::vector<const char*>& formulas) {
    // A failed ASSERT leaves only this function, and the calling test goes on.
    ASSERT_LE(formulas.size(), size_t(kFormulaCount));
    moduleInstance = GetModuleHandleA(nullptr);  // the tables are this executable's resources
    for (size_t i = 0; i < size_t(kFormulaCount); ++i) {
        const char* text = i < formulas.size() && formulas[i] ? formulas[i] : "";
        ASSERT_LT(std::strlen(text), size_t(kFormulaFieldSize));
        std::strcpy(fixture.params->formula[i], text);
    }
    CompileAll();
    // This must follow CompileAll, which would write the buffer again. Planes past the end of the
    // list are left alone and keep what the empty formula compiled to.
    for (size_t i = 0; i < formulas.size() && i < size_t(kFormulaCount); ++i)
        if (!formulas[i]) fixture.state->codeBuffer[i][0] = 0;
}
