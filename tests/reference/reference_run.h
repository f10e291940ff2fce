// The reference model of a run: lookup tables, maps, the random generator's
// seeding, the per-run preparation and the pixel loop over a whole image.
#pragma once

#include <cstdint>

#include "records/filter_state.h"
#include "tests/reference/evaluator.h"

namespace reference {

// The cosine, arctangent and magnitude tables, from HOSTKIT's fixed-point operations.
void BuildTrigTables(FilterState* state);

// One map from its slider pair: first is ctl(2i + 1), second ctl(2i).
void BuildMapRamp(int32_t first, int32_t second, uint8_t* map);

// Seeds the subtractive generator; leaves rndNext and rndNextP alone.
void SeedGenerator(FilterState* state, int32_t seed);

// Sliders into ctl, the four maps, the generator at its start, empty cells.
void PrepareForRun(FilterState* state, const int32_t* sliders);

struct ImageView {
    const uint8_t* pixels;
    int32_t width, height, planes, stride;
};

// One row of the pixel loop: for x := 0 .. X - 1, pixel[0..Z-1] from in,
// then the programs of planes 0 .. Z - 1 in order with z set (reseeding
// by rst before each), each value saturated into out. Afterwards x is X,
// z the last plane and pixel the last pixel's, as the module leaves them.
Evaluation RunRowModel(const Program* programs, FilterState* state, const uint8_t* in, uint8_t* out,
                       InputBounds bounds);

// Runs the four programs over an image as the pixel loop does: planes in
// order, pixel loaded once per pixel, results saturated, reseeding by rst
// before each call. Writes width x height x planes bytes to output at
// outputStride; returns the combined flags of all evaluations.
Evaluation RunImage(const Program* programs, FilterState* state, ImageView input, uint8_t* output,
                    int32_t outputStride);

}  // namespace reference
