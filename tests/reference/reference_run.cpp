// The reference model of a run: tables, maps, seeding, preparation, pixel loop.
#include "tests/reference/reference_run.h"

#include <cmath>
#include <cstring>

#include "hostkit/hostkit.h"

namespace reference {

// Computes an image pixel by pixel from one program per plane, with a single FilterState carrying
// tables, maps, generator and cells between evaluations. BuildTrigTables and PrepareForRun come
// first, since RunImage fills neither tables nor maps. RunImage then sets the geometry and hands
// rows in order to RunRowModel, which reseeds on a changed seed, evaluates and saturates.
void BuildTrigTables(FilterState* st) {
    int16_t* cosine = st->cosTable;
    for (int32_t k = 0; k < 256; ++k) {
        // The quotient is k * 2 pi / 1024, so a full turn is 1024 steps and this loop covers the
        // first quarter.
        cosine[k] = int16_t(Fix2Long(FracCos(FixDiv(31416 * k, 5120000))));
    }
    cosine[256] = 0;
    cosine[768] = 0;
    for (int32_t n = 1; n < 256; ++n) {
        // Mirrors the first quarter about 256; entry 0 has no partner here, hence n starts at 1.
        cosine[256 + n] = int16_t(-cosine[256 - n]);
        cosine[768 + n] = cosine[256 - n];
    }
    for (int32_t n = 0; n < 256; ++n) cosine[512 + n] = int16_t(-cosine[n]);
    for (int32_t i = 0; i < kTableSize; ++i) {
        st->atanTable[i] = uint16_t(FixATan2(1024, i + 1));
        st->magTable[i] = uint16_t(int32_t((std::sqrt(double(i) * i + 1048576.0) - 1023.5) * 64));
    }
}

void BuildMapRamp(int32_t first, int32_t second, uint8_t* map) {
    int32_t a = int16_t(second);
    int32_t b = int16_t(first);
    for (int32_t j = 0; j < 256; ++j) {
        int32_t value;
        // Equal ends take this branch and become a step at a, so neither division sees zero. With
        // first 10 and second 20, j = 15 gives 5 * 255 / 10 = 127; swapped, it gives 128.
        if (a >= b) {
            value = j >= a ? 255 : (j <= b ? 0 : (j - b) * 255 / (a - b));
        } else {
            value = j <= a ? 255 : (j >= b ? 0 : 255 - (j - a) * 255 / (b - a));
        }
        map[j] = uint8_t(value);
    }
}

void SeedGenerator(FilterState* st, int32_t seed) {
    int32_t* t = st->rndTable;
    uint32_t mj = 161803398u - uint32_t(seed & 0x7FFF);
    uint32_t mk = 1;
    t[55] = int32_t(mj);
    for (int32_t i = 1; i <= 54; ++i) {
        // 21 and 55 share no factor, so i = 1..54 fills slots 1..54 once each.
        t[(21 * i) % 55] = int32_t(mk);
        uint32_t next = mj - mk;
        mj = mk;
        mk = next;
    }
    for (int32_t round = 0; round < 4; ++round) {
        for (int32_t i = 1; i <= 55; ++i) {
            // Works in place and in ascending order: from i = 25 on, the subtracted entry is
            // already updated. Unsigned arithmetic makes the wraparound defined.
            t[i] = int32_t(uint32_t(t[i]) - uint32_t(t[1 + (i + 30) % 55]));
        }
    }
    // Keeps the unmasked seed, because RunRowModel compares it with rstSeed; a masked one could
    // reseed before each evaluation.
    st->rndSeed = seed;
}

void PrepareForRun(FilterState* st, const int32_t* sliders) {
    for (int32_t k = 0; k < kSliderCount; ++k) st->ctl[k] = sliders[k];
    for (int32_t i = 0; i < kMapCount; ++i) BuildMapRamp(st->ctl[2 * i + 1], st->ctl[2 * i], st->mapTable[i]);
    st->rndNext = 0;
    st->rndNextP = 31;
    // rstSeed stays as it was, so a nonzero leftover reseeds before the first evaluation.
    SeedGenerator(st, 0);
    std::memset(st->cells, 0, sizeof st->cells);
}

Evaluation RunRowModel(const Program* programs, FilterState* st, const uint8_t* in, uint8_t* out,
                       InputBounds bounds) {
    Evaluation flags{};
    for (st->x = 0; st->x < st->X; ++st->x) {
        for (int32_t p = 0; p < st->Z; ++p) st->pixel[p] = in[st->x * st->Z + p];
        for (int32_t z = 0; z < st->Z; ++z) {
            st->z = z;
            if (st->rstSeed != st->rndSeed) {
                SeedGenerator(st, st->rstSeed);
                st->rndNext = 0;
                st->rndNextP = 31;
            }
            Evaluation e = Evaluate(programs[z], st, bounds);
            flags.unspecified |= e.unspecified;
            flags.outOfBounds |= e.outOfBounds;
            int32_t v = e.value < 0 ? 0 : (e.value > 255 ? 255 : e.value);
            out[st->x * st->Z + z] = uint8_t(v);
        }
    }
    return flags;
}

Evaluation RunImage(const Program* programs, FilterState* st, ImageView input, uint8_t* output,
                    int32_t outputStride) {
    Evaluation flags{};
    std::memset(st->pixel, 0, sizeof st->pixel);
    st->xmin = st->ymin = st->zmin = 0;
    st->X = input.width;
    st->Y = input.height;
    st->Z = input.planes;
    st->inputStride = input.stride;
    st->outputStride = outputStride;
    st->inputPixels = const_cast<uint8_t*>(input.pixels);
    // The last row counts without its padding.
    InputBounds bounds{input.pixels, (input.height - 1) * input.stride + input.width * input.planes};
    for (st->y = 0; st->y < st->Y; ++st->y) {
        Evaluation e = RunRowModel(programs, st, input.pixels + st->y * input.stride, output + st->y * outputStride,
                                   bounds);
        flags.unspecified |= e.unspecified;
        flags.outOfBounds |= e.outOfBounds;
    }
    return flags;
}

}  // namespace reference
