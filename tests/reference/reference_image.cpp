// The reference run as a command: computes what a headless apply of formulas
// over a PNG must write and compares it with the file the module's host wrote.
//   reference_image IN.png OUT.png [-r F] [-g F] [-b F] [-a F] [--ctl K=V]... [--module M.qfl]
// Exit codes: 0 the images agree, 1 they differ, 2 bad usage or unreadable files.
#include <windows.h>

#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "resources/resource_ids.h"
#include "tests/reference/evaluator.h"
#include "tests/reference/reference_run.h"

namespace {

using namespace reference;

// Works out in memory the image that four formulas should produce from an input picture and
// compares it byte by byte with a picture already written. main parses the options, loads both
// images, and takes the template lengths from the module's resources, because the compiled code
// depends on them. It then compiles the formulas, runs them over the input and reports the
// differences. Failures before the comparison leave through Usage, which keeps them apart from a
// real mismatch.
struct Image {
    int width = 0, height = 0, planes = 0;
    std::vector<uint8_t> bytes;
};

bool ReadPng(const char* path, Image* image) {
    // The final 0 keeps the file's own number of channels, so planes tells what the file holds and
    // rows come tightly packed.
    stbi_uc* pixels = stbi_load(path, &image->width, &image->height, &image->planes, 0);
    if (!pixels) return false;
    image->bytes.assign(pixels, pixels + size_t(image->width) * image->height * image->planes);
    stbi_image_free(pixels);
    return true;
}

std::string DefaultModule() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path, length);
    // When the path has no separator, npos + 1 wraps to 0 and the directory becomes empty, leaving
    // the bare file name.
    dir.resize(dir.find_last_of("\\/") + 1);
    return dir + "Corvella.qfl";
}

// Loads the module as data, so its resources can be read without running its code. The resource
// pointer leads into that mapping, so the lengths must be read before FreeLibrary.
bool ModuleLengths(const std::string& path, TemplateLengths* lengths) {
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) return false;
    HRSRC info = FindResourceA(module, MAKEINTRESOURCEA(IDR_TABLES), "OPER");
    const void* data = info ? LockResource(LoadResource(module, info)) : nullptr;
    bool ok = data && ReadTemplateLengths(static_cast<const uint8_t*>(data), int32_t(SizeofResource(module, info)),
                                          lengths);
    FreeLibrary(module);
    return ok;
}

// Returns the exit code so that main can report and leave in one statement.
int Usage(const char* why) {
    std::fprintf(stderr, "reference_image: %s\nusage: reference_image IN.png OUT.png [-r F] [-g F] [-b F] [-a F] "
                         "[--ctl K=V]... [--module M.qfl]\n", why);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage("two image files are needed");
    // The defaults hand each plane through unchanged, so planes without an option are expected to
    // equal the input.
    std::string formulas[kFormulaCount] = {"r", "g", "b", "a"};
    int32_t sliders[kSliderCount] = {};
    std::string modulePath = DefaultModule();
    for (int i = 3; i < argc; ++i) {
        std::string option = argv[i];
        // Options come in pairs, so the value is checked before the option is recognised; a lone
        // unknown option is reported as lacking its value.
        if (i + 1 >= argc) return Usage("an option lacks its value");
        const char* value = argv[++i];
        const char* planes = "-r-g-b-a";
        const char* found = option.size() == 2 ? std::strstr(planes, option.c_str()) : nullptr;
        if (found) {
            // Each option takes two characters of the list, so half its offset is the formula's
            // index: "-b" is found at 4 and sets formula 2.
            formulas[(found - planes) / 2] = value;
        } else if (option == "--ctl") {
            int k = -1, v = 0;
            if (std::sscanf(value, "%d=%d", &k, &v) != 2 || k < 0 || k >= kSliderCount) return Usage("bad --ctl");
            // Out of range values are clamped, not refused: 3=300 sets slider 3 to 255.
            sliders[k] = v < 0 ? 0 : (v > 255 ? 255 : v);
        } else if (option == "--module") {
            modulePath = value;
        } else {
            return Usage(("unknown option " + option).c_str());
        }
    }
    Image in, out;
    if (!ReadPng(argv[1], &in)) return Usage("cannot read the input image");
    if (!ReadPng(argv[2], &out)) return Usage("cannot read the output image");
    if (in.planes != 3 && in.planes != 4) return Usage("the input image needs 3 or 4 planes");
    TemplateLengths lengths{};
    if (!ModuleLengths(modulePath, &lengths)) return Usage("cannot read the module's template table");

    // A headless apply runs parameters first: the tables are built.
    auto* state = static_cast<FilterState*>(std::calloc(1, sizeof(FilterState)));
    BuildTrigTables(state);
    PrepareForRun(state, sliders);
    Program programs[kFormulaCount];
    for (int32_t k = 0; k < kFormulaCount; ++k) {
        CompileText(formulas[k].c_str(), 0, int32_t(formulas[k].size()), lengths, kCodeBufferSize, &programs[k]);
    }
    // Starts as a copy to give the run an output buffer of the right size; in stays untouched as
    // its source.
    Image expected = in;
    ImageView view{in.bytes.data(), in.width, in.height, in.planes, in.width * in.planes};
    Evaluation flags = RunImage(programs, state, view, expected.bytes.data(), in.width * in.planes);
    std::free(state);
    // Such a result cannot be held against the file, so it exits with 2 rather than counting as a
    // difference.
    if (flags.unspecified || flags.outOfBounds) return Usage("these formulas have no single expected image");

    // Must come before the loop, which uses the expected image's size to index the written one.
    if (out.width != in.width || out.height != in.height || out.planes != in.planes) {
        std::printf("the output is %dx%d with %d planes, the input %dx%d with %d\n", out.width, out.height,
                    out.planes, in.width, in.height, in.planes);
        return 1;
    }
    int32_t differing = 0;
    for (size_t k = 0; k < expected.bytes.size(); ++k) {
        if (expected.bytes[k] == out.bytes[k]) continue;
        // Counts each difference but prints only the first five.
        if (++differing <= 5) {
            // With 3 planes and a width of 10, byte 95 belongs to pixel 31, which is column 1 of
            // row 3, plane 2.
            int32_t pixel = int32_t(k) / in.planes;
            std::printf("pixel (%d, %d) plane %d: reference %d, written %d\n", int(pixel % in.width),
                        int(pixel / in.width), int(k % size_t(in.planes)), int(expected.bytes[k]), int(out.bytes[k]));
        }
    }
    std::printf("%d of %d bytes differ\n", int(differing), int(expected.bytes.size()));
    return differing == 0 ? 0 : 1;
}
