// An independent interpreter of the formula language for the tests: its own
// lexer and parser building a tree, and a tree-walking evaluator over a FilterState.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "records/filter_state.h"

namespace reference {

// Every template of the language, in the order of the template table.
enum Op : int16_t {
    OpError, OpProlog, OpEpilog, OpNumber, OpComma, OpQuestion, OpNot, OpAndAnd, OpOrOr,
    OpTilde, OpAnd, OpOr, OpXor, OpEq, OpNe, OpLt, OpLe, OpGt, OpGe, OpShl, OpShr,
    OpNegate, OpPlus, OpMinus, OpStar, OpSlash, OpPercent,
    Op_r, Op_g, Op_b, Op_a, Op_c, Op_i, Op_u, Op_v, Op_d, Op_m,
    Op_R, Op_G, Op_B, Op_A, Op_I, Op_U, Op_V, Op_C, Op_D, Op_M,
    Op_x, Op_y, Op_z, Op_X, Op_Y, Op_Z, Op_xmin, Op_ymin, Op_zmin, Op_rmin, Op_tmax,
    Op_min, Op_max, Op_abs, Op_add, Op_sub, Op_dif, Op_mix, Op_scl, Op_sqr, Op_rnd,
    Op_rst, Op_ctl, Op_val, Op_map, Op_src, Op_cnv, Op_rad, Op_c2d, Op_c2m, Op_r2x,
    Op_r2y, Op_sin, Op_cos, Op_tan, Op_get, Op_put,
    OpCount
};
static_assert(OpCount == 84, "one entry per template");

extern const char* const kOpNames[OpCount];

struct FuncEntry {
    const char* name;
    int16_t count;
};
struct SynonymEntry {
    const char* alias;
    const char* name;
};
extern const FuncEntry kFuncTable[57];
extern const SynonymEntry kSynonymTable[54];

// Code bytes per template; -1 for a template the table lacks.
struct TemplateLengths {
    int16_t length[OpCount];
};

// The lengths of the documented template table.
TemplateLengths DocumentedTemplateLengths();

// Reads the lengths out of a template table image (entries of an 8-byte name,
// a 16-bit length and the code, up to an entry with an empty name). Returns 1
// when the image is well formed and every entry has a known name, else 0.
int32_t ReadTemplateLengths(const uint8_t* table, int32_t size, TemplateLengths* out);

struct Node {
    int16_t op;
    int16_t argCount;
    int32_t value;     // OpNumber: the literal
    int32_t firstArg;  // index into Program::args
};

// The outcome of compiling one text: what the compiler reports and, when the
// routine computes something, the tree of what it computes.
struct Program {
    int32_t result = 1;        // 0 compiled, 1 failed
    int32_t start = 0;         // selection, offsets from the start of the span
    int32_t end = 0;
    int32_t codeLength = 0;    // bytes of code written
    int32_t errorRoutine = 0;  // 1: the code begins with "error" and returns 0
    std::vector<Node> nodes;
    std::vector<int32_t> args;
    int32_t root = -1;         // -1 when errorRoutine
};

// Compiles text[start..end) as the module's compiler does, modelling the code
// size with the given template lengths and buffer capacity.
void CompileText(const char* text, int32_t start, int32_t end, const TemplateLengths& lengths,
                 int32_t capacity, Program* out);

// Where the input image lies, so that a read outside it is caught.
struct InputBounds {
    const uint8_t* begin = nullptr;
    int32_t size = 0;
};

struct Evaluation {
    int32_t value = 0;
    int32_t unspecified = 0;  // the value (and what depends on it) is the implementer's choice
    int32_t outOfBounds = 0;  // an image read fell outside InputBounds (a fault of this model)
    int32_t quotientOverflow = 0;  // a quotient did not fit 32 bits: the documented routine traps
};

// Runs a compiled program once on state, changing the generator, cells and
// rstSeed there as the routine would.
Evaluation Evaluate(const Program& program, FilterState* state, InputBounds input);

// The two polar procedures, shared with the tests of the pixel loop model.
// *unspecified is set when the arguments are beyond the defined range.
int32_t AngleOf(const FilterState& state, int32_t h, int32_t v, int32_t* unspecified);
int32_t MagnitudeOf(const FilterState& state, int32_t h, int32_t v, int32_t* unspecified);

// A fully parenthesised rendering of the tree, for messages.
std::string DescribeProgram(const Program& program);

}  // namespace reference
