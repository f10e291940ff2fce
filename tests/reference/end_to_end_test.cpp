// End to end: formulas run through the real module, loaded as a host loads it,
// over real PNG images; every output byte is compared with the reference run.
#include <windows.h>

#include <gtest/gtest.h>

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "records/filter_state.h"
#include "records/parm_record.h"
#include "resources/resource_ids.h"
#include "tests/module/module_driver.h"
#include "tests/reference/evaluator.h"
#include "tests/reference/random_formula.h"
#include "tests/reference/reference_run.h"

namespace {

using namespace reference;

struct FilterRun {
    const char* formulas[kFormulaCount];
    int32_t sliders[kSliderCount];
};

// Filters a user might write, and formulas that fail in the two ways.
const FilterRun kRuns[] = {
    {{"c", "c", "c", "c"}, {0, 0, 0, 0, 0, 0, 0, 0}},
    {{"255 - c", "i", "u + 128", "v + 128"}, {10, 20, 30, 40, 50, 60, 70, 80}},
    {{"cnv(1,2,1,2,4,2,1,2,1,16)", "cnv(-1,-1,-1,-1,9,-1,-1,-1,-1,1)", "cnv(0,0,0,0,1,0,0,0,0,1)",
      "cnv(1,1,1,1,1,1,1,1,1,ctl(0)/32)"},
     {100, 0, 0, 0, 0, 0, 0, 0}},
    {{"rad(d + ctl(0), m, z)", "src(x + ctl(1) - 128, y * 2, z)", "map(z % 4, c)", "val(3, 0, 255)"},
     {64, 200, 255, 0, 30, 200, 220, 40}},
    {{"rnd(0, 255)", "rnd(0, c)", "rst(x / 7), rnd(0, 255)", "rnd(c, 255)"}, {0, 0, 0, 0, 0, 0, 0, 0}},
    {{"put(c, x % 256), get((x + 255) % 256)", "get(x % 256)", "d", "m"}, {1, 2, 3, 4, 5, 6, 7, 8}},
    {{"c2d(x - X/2, y - Y/2)", "c2m(x - X/2, y - Y/2) * 4", "sin(x * 16) / 2 + 128", "tan(y * 8) + M"},
     {0, 0, 0, 0, 0, 0, 0, 0}},
    {{"r +", "r g", "", "mix(r, g, x, X)"}, {255, 255, 255, 255, 255, 255, 255, 255}},
    {{"scl(c, 0, 255, ctl(0), ctl(1))", "add(c, ctl(2), 255)", "sub(c, ctl(3), 0)", "dif(c, 128) * 2"},
     {200, 30, 40, 50, 0, 0, 0, 0}},
};

std::string DataPath(const char* name) {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path, length);
    dir.resize(dir.find_last_of("\\/") + 1);
    return dir + "reference-data\\" + name;
}

bool LoadPng(const char* name, HostImage* image) {
    int width = 0, height = 0, planes = 0;
    stbi_uc* pixels = stbi_load(DataPath(name).c_str(), &width, &height, &planes, 0);
    if (!pixels) return false;
    image->width = width;
    image->height = height;
    image->planes = planes;
    image->bytes.assign(pixels, pixels + size_t(width) * height * planes);
    stbi_image_free(pixels);
    return planes == 3 || planes == 4;
}

// The module's own template lengths, so that the model knows which formulas fit.
bool ModuleTemplateLengths(void* module, TemplateLengths* lengths) {
    HMODULE handle = static_cast<HMODULE>(module);
    HRSRC info = FindResourceA(handle, MAKEINTRESOURCEA(IDR_TABLES), "OPER");
    const void* data = info ? LockResource(LoadResource(handle, info)) : nullptr;
    return data && ReadTemplateLengths(static_cast<const uint8_t*>(data), int32_t(SizeofResource(handle, info)),
                                       lengths);
}

// One host session with the module beside the reference side's persistent state.
struct Pair {
    ModuleSession session;
    FilterState* model = nullptr;  // what the module's state holds, as far as formulas see it
    TemplateLengths lengths{};
    HostImage source;
};

bool OpenPair(Pair* pair, const char* png) {
    if (!LoadPng(png, &pair->source)) return false;
    if (!LoadModule(&pair->session)) return false;
    pair->model = static_cast<FilterState*>(std::calloc(1, sizeof(FilterState)));
    SetImage(&pair->session, pair->source.width, pair->source.height, pair->source.planes, 0);
    return pair->model && ModuleTemplateLengths(pair->session.module, &pair->lengths);
}

void ClosePair(Pair* pair) {
    UnloadModule(&pair->session);
    std::free(pair->model);
}

// Where some byte is the implementer's choice, nothing is compared.
constexpr int32_t kNotCompared = -2;

// Runs the four formulas through the module over area (the host's filter
// area) and over the same area on the reference side; returns the number of
// differing bytes, printing the first few.
int32_t ApplyBoth(Pair* pair, const FilterRun& run, bool withParameters, HostRect area) {
    ModuleSession& s = pair->session;
    s.image = pair->source;
    s.block.filterArea = area;
    // The first call makes the state and the working record, which then take this run's formulas.
    EXPECT_EQ(CallSelector(&s, withParameters ? SelParameters : SelPrepare), ResultDone);
    FilterState* state = SessionState(&s);
    if (!state || !state->paramsRef) {
        ADD_FAILURE() << "no state after the first call";
        return -1;
    }
    ParmRecord* record = state->paramsRef;
    for (int32_t k = 0; k < kFormulaCount; ++k) {
        std::snprintf(record->formula[k], kFormulaFieldSize, "%s", run.formulas[k]);
    }
    for (int32_t k = 0; k < kSliderCount; ++k) record->sliderValue[k] = run.sliders[k];
    if (withParameters) {
        // A made filter without a dialog: start compiles and runs without showing anything.
        record->isStandalone = 1;
        record->hasDialog = 0;
    }
    EXPECT_EQ(RunOperation(&s, false), 0);
    EXPECT_TRUE(GuardsIntact(s.output));

    FilterState* model = pair->model;
    if (withParameters) BuildTrigTables(model);
    PrepareForRun(model, run.sliders);
    Program programs[kFormulaCount];
    for (int32_t k = 0; k < kFormulaCount; ++k) {
        CompileText(run.formulas[k], 0, int32_t(std::strlen(run.formulas[k])), pair->lengths, kCodeBufferSize,
                    &programs[k]);
    }
    // What the module's compile of all four recorded for each formula.
    for (int32_t k = 0; k < kFormulaCount; ++k) {
        const Program& p = programs[k];
        EXPECT_EQ(state->formulaError[k] != 0, p.result != 0) << "formula " << k;
        EXPECT_EQ(state->errorStart[k], p.start) << "formula " << k;
        EXPECT_EQ(state->errorEnd[k], p.end) << "formula " << k;
        EXPECT_EQ(state->codeLength[k], p.codeLength) << "formula " << k;
    }
    const HostImage& in = pair->source;
    int32_t stride = in.width * in.planes;
    HostImage expected = in;
    ImageView view{in.bytes.data() + area.top * stride + area.left * in.planes, RectWidth(&area),
                   RectHeight(&area), in.planes, stride};
    Evaluation flags{};
    if (view.width > 0 && view.height > 0) {
        flags = RunImage(programs, model, view, expected.bytes.data() + area.top * stride + area.left * in.planes,
                         stride);
    }
    EXPECT_EQ(flags.outOfBounds, 0);
    if (flags.unspecified) return kNotCompared;

    int32_t differing = 0;
    for (size_t k = 0; k < expected.bytes.size(); ++k) {
        if (expected.bytes[k] == s.image.bytes[k]) continue;
        if (++differing > 5) continue;
        int32_t pixel = int32_t(k) / in.planes;
        ADD_FAILURE() << "pixel (" << pixel % in.width << ", " << pixel / in.width << ") plane "
                      << int32_t(k) % in.planes << ": reference " << int(expected.bytes[k]) << ", module "
                      << int(s.image.bytes[k]) << "\n  formulas " << QuoteText(run.formulas[0]) << " "
                      << QuoteText(run.formulas[1]) << " " << QuoteText(run.formulas[2]) << " "
                      << QuoteText(run.formulas[3]) << (withParameters ? ", tables built" : ", tables zero");
    }
    return differing;
}

HostRect WholeImage(const HostImage& image) { return HostRect{0, 0, int16_t(image.height), int16_t(image.width)}; }

// Runs the whole list in one session; the generator's reseeding by rst and the
// cells carry over between runs just as the module's state does.
void RunList(const char* png, bool withParameters) {
    Pair pair;
    ASSERT_TRUE(OpenPair(&pair, png)) << "could not load " << png << " or the module";
    for (const FilterRun& run : kRuns) {
        SCOPED_TRACE(std::string(png) + ": " + run.formulas[0]);
        EXPECT_EQ(ApplyBoth(&pair, run, withParameters, WholeImage(pair.source)), 0);
    }
    ClosePair(&pair);
}

TEST(EndToEnd, FiltersWithoutAParametersCallRunOnZeroTables) {
    RunList("scene_rgb.png", false);
}

TEST(EndToEnd, FiltersAfterAParametersCallRunOnBuiltTables) {
    RunList("scene_rgba.png", true);
    RunList("scene_rgb.png", true);
}

TEST(EndToEnd, AFilterAreaInsideTheImage) {
    Pair pair;
    ASSERT_TRUE(OpenPair(&pair, "scene_rgb.png"));
    // Coordinates, the centre of d and m and the clamping of src, rad and cnv
    // all belong to the area, not to the image.
    const HostRect areas[] = {{5, 7, 40, 50}, {0, 60, 48, 64}, {47, 0, 48, 64}, {10, 10, 10, 30}};
    for (const HostRect& area : areas) {
        for (int32_t k : {2, 3, 5}) {
            SCOPED_TRACE("area " + std::to_string(area.top) + "," + std::to_string(area.left) + " run " +
                         std::to_string(k));
            EXPECT_EQ(ApplyBoth(&pair, kRuns[k], true, area), 0);
        }
    }
    ClosePair(&pair);
}

constexpr int32_t kRandomRuns = 120;

TEST(EndToEnd, RandomFormulas) {
    Pair pair;
    ASSERT_TRUE(OpenPair(&pair, "scene_rgba.png"));
    Random random{0xE2E0001ull};
    int32_t skipped = 0;
    for (int32_t n = 0; n < kRandomRuns; ++n) {
        std::string texts[kFormulaCount];
        FilterRun run{};
        for (int32_t k = 0; k < kFormulaCount; ++k) {
            texts[k] = Chance(random, 85) ? RandomFormula(random, 300) : MalformedFormula(random, 300);
            run.formulas[k] = texts[k].c_str();
        }
        for (int32_t& slider : run.sliders) slider = Range(random, 0, 255);
        std::string trace = "random run ";
        trace += std::to_string(n);
        SCOPED_TRACE(trace);
        int32_t differing = ApplyBoth(&pair, run, (n % 3) != 0, WholeImage(pair.source));
        if (differing == kNotCompared) {
            ++skipped;
            continue;
        }
        EXPECT_EQ(differing, 0);
    }
    ClosePair(&pair);
    std::printf("[random] %d of %d runs compared\n", int(kRandomRuns - skipped), int(kRandomRuns));
    EXPECT_LT(skipped, kRandomRuns / 4);
}

}  // namespace
