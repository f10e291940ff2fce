// Parser and code emission: recursive descent, the binary levels driven by one
// table, appending templates in postfix order as operands are parsed.
#include "compiler/parser.h"

#include <array>
#include <cstring>
#include <string_view>

#include "compiler/tables.h"
#include "compiler/translation.h"

const char* const kOperatorNames[kOperatorNameCount] = {
    "prolog", "epilog", ",", "?",  "||", "&&", "|",  "^",  "&", "<<",     ">>",     "==",   "!=", "<",
    "<=",     ">",      ">=", "+", "-",  "*",  "/",  "%",  "!", "~",      "negate", "number", "error",
};

namespace {

constexpr int kMaxLevelOperators = 6;

struct BinaryOperator {
    int32_t token;
    const char* templateName;
};

struct BinaryLevel {
    int32_t level;
    BinaryOperator operators[kMaxLevelOperators];
};

// The binary levels, loosest first; each takes its operands from the next
// tighter one, and the last from ParseUnary. Unusual against the customary
// order: shifts bind more loosely than comparisons, "|" and "^" share one
// level below "&", and equality and ordering share one level.
constexpr BinaryLevel kBinaryLevels[] = {
    // level  tokens -> templates
    {3,  {{TokOrOr, "||"}}},
    {4,  {{TokAndAnd, "&&"}}},
    {5,  {{TokOr, "|"}, {TokXor, "^"}}},
    {6,  {{TokAnd, "&"}}},
    {7,  {{TokShl, "<<"}, {TokShr, ">>"}}},
    {8,  {{TokEq, "=="}, {TokNe, "!="}, {TokLt, "<"}, {TokLe, "<="}, {TokGt, ">"}, {TokGe, ">="}}},
    {9,  {{TokPlus, "+"}, {TokMinus, "-"}}},
    {10, {{TokStar, "*"}, {TokSlash, "/"}, {TokPercent, "%"}}},
};

enum LevelIndex { kLogicalOr, kLogicalAnd, kBitOr, kBitAnd, kShift, kComparison, kAdditive, kMultiplicative };
constexpr int32_t kUnaryLevel = 11;

constexpr bool LevelsInOrder() {
    for (int i = 0; i < int(std::size(kBinaryLevels)); ++i) {
        if (kBinaryLevels[i].level != 3 + i) return false;
    }
    return kBinaryLevels[kMultiplicative].level + 1 == kUnaryLevel;
}
static_assert(LevelsInOrder(), "one row per binary level, loosest first");

// The comparison row is indexed by token code: TokEq..TokGe in token order.
constexpr bool ComparisonRowInTokenOrder() {
    const BinaryLevel& row = kBinaryLevels[kComparison];
    constexpr std::string_view names[] = {"==", "!=", "<", "<=", ">", ">="};
    for (int i = 0; i < 6; ++i) {
        if (row.operators[i].token != TokEq + i || names[i] != row.operators[i].templateName) return false;
    }
    return true;
}
static_assert(ComparisonRowInTokenOrder(), "comparison templates follow TokEq..TokGe");

// The binary operator that each token code stands for, if any, with its level.
struct TokenOperator {
    int32_t level;  // 0: no binary operator
    const char* templateName;
};

constexpr std::array<TokenOperator, TokCount> OperatorsByToken() {
    std::array<TokenOperator, TokCount> byToken{};
    for (const BinaryLevel& level : kBinaryLevels) {
        for (const BinaryOperator& op : level.operators) {
            if (op.templateName) byToken[size_t(op.token)] = {level.level, op.templateName};
        }
    }
    return byToken;
}
constexpr std::array<TokenOperator, TokCount> kOperatorOfToken = OperatorsByToken();

// Reads the next token unless a compile error holds the token at TokError.
void Advance(CompileContext* ctx) {
    if (ctx->token != TokError) NextToken(ctx);
}

const TokenOperator& OperatorOf(int32_t token) {
    static constexpr TokenOperator kNone{0, nullptr};
    return uint32_t(token) < uint32_t(TokCount) ? kOperatorOfToken[size_t(token)] : kNone;
}

// The binary levels from `level` to the tightest, as one loop: an operand,
// then while the token is an operator of `level` or tighter, its right
// operand at the levels tighter than the operator's, then the operator's
// template. The output is that of one recursive function per level (left
// grouping, postfix order) with one frame per nesting instead of eight.
void ParseLevels(CompileContext* ctx, int32_t level) {
    ParseUnary(ctx);
    for (;;) {
        const TokenOperator& op = OperatorOf(ctx->token);
        if (op.level < level) return;  // also every token that is no binary operator (level 0)
        Advance(ctx);
        if (op.level + 1 < kUnaryLevel) ParseLevels(ctx, op.level + 1);
        else ParseUnary(ctx);
        EmitTemplate(ctx, op.templateName);
    }
}

void ParseNumberLiteral(CompileContext* ctx) {
    int32_t value = 0;
    if (!ParseNumber(ctx->tokenText, &value)) {
        CompileError(ctx);
        return;
    }
    uint32_t bits = uint32_t(value);
    const uint8_t bytes[4] = {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
    EmitTemplate(ctx, "number");
    EmitBytes(ctx, bytes, 4);
    Advance(ctx);  // not after a failed emission
}

// name | name "(" conditional { "," conditional } ")", as many arguments as
// FUNC gives. Kept out of ParsePrimary so that only calls carry the name
// buffer on the stack, not every nested parenthesis.
[[gnu::noinline]] void ParseName(CompileContext* ctx) {
    int32_t count = 0;
    if (!LookupName(ctx, ctx->tokenText, &count)) {
        CompileError(ctx);
        return;
    }
    // The replacement may be longer than the token as written ("t" -> "rmin"),
    // so the copy goes by the NUL, not by tokenLength.
    char name[kTokenTextSize];
    int n = 0;
    for (; n < kTokenTextSize - 1 && ctx->tokenText[n] != 0; ++n) name[n] = ctx->tokenText[n];
    name[n] = 0;
    Advance(ctx);
    if (count <= 0) {
        EmitTemplate(ctx, name);
        return;
    }
    if (ctx->token == TokLParen) Advance(ctx);
    else CompileError(ctx);
    for (int32_t i = 1; i < count; ++i) {
        ParseConditional(ctx);
        if (ctx->token == TokComma) Advance(ctx);
        else CompileError(ctx);
    }
    ParseConditional(ctx);
    if (ctx->token != TokRParen) {
        CompileError(ctx);
        return;
    }
    Advance(ctx);
    EmitTemplate(ctx, name);
}

// What the routine does with the generator and the cells, as far as it runs.
void NoteTemplate(CompileContext* ctx, const char* name) {
    if (ctx->routineFailed) return;
    if (std::strcmp(name, "rnd") == 0) ++ctx->randomDraws;
    else if (std::strcmp(name, "put") == 0 || std::strcmp(name, "get") == 0 || std::strcmp(name, "rst") == 0)
        ctx->keepsState = 1;
}

int32_t DigitValue(char c) {
    if (c >= 'a') return c - 'a' + 10;
    if (c >= 'A') return c - 'A' + 10;
    return c - '0';
}

}  // namespace

void ParseFormula(CompileContext* ctx) {
    EmitTemplate(ctx, "prolog");
    Advance(ctx);
    ParseSequence(ctx);
    EmitTemplate(ctx, "epilog");
}

// sequence -> conditional { "," conditional }; only at the top level.
void ParseSequence(CompileContext* ctx) {
    ParseConditional(ctx);
    while (ctx->token == TokComma) {
        EmitTemplate(ctx, ",");
        Advance(ctx);
        ParseConditional(ctx);
    }
}

// conditional -> logicalOr [ "?" conditional ":" conditional ], nesting to the right.
void ParseConditional(CompileContext* ctx) {
    ParseLogicalOr(ctx);
    if (ctx->token != TokQuestion) return;
    Advance(ctx);
    ParseConditional(ctx);
    if (ctx->token != TokColon) {
        CompileError(ctx);
        return;
    }
    Advance(ctx);
    ParseConditional(ctx);
    EmitTemplate(ctx, "?");
}

// The binary levels from the loosest: level -> next { operator next }.
void ParseLogicalOr(CompileContext* ctx) { ParseLevels(ctx, kBinaryLevels[kLogicalOr].level); }

// unary -> ("!" | "~" | "+" | "-") unary | primary
void ParseUnary(CompileContext* ctx) {
    int32_t op = ctx->token;
    if (op != TokNot && op != TokTilde && op != TokPlus && op != TokMinus) {
        ParsePrimary(ctx);
        return;
    }
    Advance(ctx);
    ParseUnary(ctx);
    if (op == TokNot) EmitTemplate(ctx, "!");
    else if (op == TokTilde) EmitTemplate(ctx, "~");
    else if (op == TokMinus) EmitTemplate(ctx, "negate");
}

// primary -> number | name | call | "(" conditional ")"
void ParsePrimary(CompileContext* ctx) {
    switch (ctx->token) {
    case TokNumber: ParseNumberLiteral(ctx); return;
    case TokIdent: ParseName(ctx); return;
    case TokLParen:
        Advance(ctx);
        ParseConditional(ctx);
        if (ctx->token == TokRParen) Advance(ctx);
        else CompileError(ctx);
        return;
    default: CompileError(ctx); return;
    }
}

namespace {

// Copies bytes to the output unless they would reach its last byte.
bool Append(CompileContext* ctx, const uint8_t* bytes, int32_t length) {
    if (length >= ctx->codeLimit - ctx->codeCursor) return false;  // keeps the last byte free
    std::memcpy(ctx->codeCursor, bytes, size_t(length));
    ctx->codeCursor += length;
    return true;
}

// Notes a template just appended at `at`, for the translation.
void Record(CompileContext* ctx, const uint8_t* code, const uint8_t* at) {
    EmittedCode* emitted = ctx->emitted;
    if (!emitted || emitted->count < 0 || emitted->count >= kCodeBufferSize) return;
    emitted->operOffset[emitted->count] = uint16_t(code - ctx->operTable);
    emitted->codeOffset[emitted->count] = uint16_t(at - ctx->codeStart);
    ++emitted->count;
}

}  // namespace

void EmitTemplate(CompileContext* ctx, const char* name) {
    const uint8_t* code = nullptr;
    int32_t length = 0;
    if (!FindTemplate(ctx, name, &code, &length)) {
        CompileError(ctx);
        return;
    }
    uint8_t* at = ctx->codeCursor;
    if (length <= 0) return;
    if (!Append(ctx, code, length)) {
        CompileError(ctx);
        return;
    }
    Record(ctx, code, at);
    NoteTemplate(ctx, name);
}

void EmitBytes(CompileContext* ctx, const uint8_t* bytes, int32_t length) {
    if (length <= 0) return;
    if (!Append(ctx, bytes, length)) CompileError(ctx);
}

// Writes "error" directly rather than through EmitTemplate: an "error" that is
// missing or does not fit leaves the output empty instead of recursing.
void CompileError(CompileContext* ctx) {
    ctx->codeCursor = ctx->codeStart;
    ctx->token = TokError;
    ctx->randomDraws = 0;
    ctx->keepsState = 0;
    ctx->routineFailed = 1;
    if (ctx->emitted && ctx->emitted->count > 0) ctx->emitted->count = 0;
    const uint8_t* code = nullptr;
    int32_t length = 0;
    if (!FindTemplate(ctx, "error", &code, &length)) return;
    if (length <= 0 || !Append(ctx, code, length)) return;
    Record(ctx, code, ctx->codeStart);
}

int32_t ParseNumber(const char* text, int32_t* value) {
    uint32_t v = 0;
    const char* p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        for (p += 2; IsHexDigit(uint8_t(*p)); ++p) v = v * 16 + uint32_t(DigitValue(*p));
    } else if (p[0] == '0') {
        for (++p; *p >= '0' && *p <= '7'; ++p) v = v * 8 + uint32_t(*p - '0');
    } else {
        for (; IsDigit(uint8_t(*p)); ++p) v = v * 10 + uint32_t(*p - '0');
    }
    *value = int32_t(v);
    return *p == 0;
}
