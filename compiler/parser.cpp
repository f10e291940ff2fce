// Parser and code emission: recursive descent, one function per precedence
// level, appending templates in postfix order as operands are parsed.
#include "compiler/parser.h"

#include <cstring>
#include <string_view>

#include "compiler/tables.h"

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

// One binary precedence level: its operands come from the next tighter level.
struct BinaryLevel {
    int32_t level;
    void (*operand)(CompileContext*);
    BinaryOperator operators[kMaxLevelOperators];
};

// The binary levels, loosest first. Unusual against the customary order:
// shifts bind more loosely than comparisons, "|" and "^" share one level
// below "&", and equality and ordering share one level.
constexpr BinaryLevel kBinaryLevels[] = {
    // level  operand               tokens -> templates
    {3,  ParseLogicalAnd,      {{TokOrOr, "||"}}},
    {4,  ParseBitOr,           {{TokAndAnd, "&&"}}},
    {5,  ParseBitAnd,          {{TokOr, "|"}, {TokXor, "^"}}},
    {6,  ParseShift,           {{TokAnd, "&"}}},
    {7,  ParseComparison,      {{TokShl, "<<"}, {TokShr, ">>"}}},
    {8,  ParseAdditive,        {{TokEq, "=="}, {TokNe, "!="}, {TokLt, "<"}, {TokLe, "<="}, {TokGt, ">"}, {TokGe, ">="}}},
    {9,  ParseMultiplicative,  {{TokPlus, "+"}, {TokMinus, "-"}}},
    {10, ParseUnary,           {{TokStar, "*"}, {TokSlash, "/"}, {TokPercent, "%"}}},
};

enum LevelIndex { kLogicalOr, kLogicalAnd, kBitOr, kBitAnd, kShift, kComparison, kAdditive, kMultiplicative };

constexpr bool LevelsInOrder() {
    for (int i = 0; i < int(std::size(kBinaryLevels)); ++i) {
        if (kBinaryLevels[i].level != kLogicalOr + 3 + i) return false;
    }
    return true;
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

// Reads the next token unless a compile error holds the token at TokError.
void Advance(CompileContext* ctx) {
    if (ctx->token != TokError) NextToken(ctx);
}

const char* LevelTemplate(const BinaryLevel& level, int32_t token) {
    for (const BinaryOperator& op : level.operators) {
        if (op.templateName && op.token == token) return op.templateName;
    }
    return nullptr;
}

// level -> operand { operator operand }, grouping from the left.
void ParseBinary(CompileContext* ctx, const BinaryLevel& level) {
    level.operand(ctx);
    while (const char* name = LevelTemplate(level, ctx->token)) {
        Advance(ctx);
        level.operand(ctx);
        EmitTemplate(ctx, name);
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
    std::memcpy(name, ctx->tokenText, sizeof name);
    name[sizeof name - 1] = 0;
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

void ParseLogicalOr(CompileContext* ctx) { ParseBinary(ctx, kBinaryLevels[kLogicalOr]); }
void ParseLogicalAnd(CompileContext* ctx) { ParseBinary(ctx, kBinaryLevels[kLogicalAnd]); }
void ParseBitOr(CompileContext* ctx) { ParseBinary(ctx, kBinaryLevels[kBitOr]); }
void ParseBitAnd(CompileContext* ctx) { ParseBinary(ctx, kBinaryLevels[kBitAnd]); }
void ParseShift(CompileContext* ctx) { ParseBinary(ctx, kBinaryLevels[kShift]); }
void ParseComparison(CompileContext* ctx) { ParseBinary(ctx, kBinaryLevels[kComparison]); }
void ParseAdditive(CompileContext* ctx) { ParseBinary(ctx, kBinaryLevels[kAdditive]); }
void ParseMultiplicative(CompileContext* ctx) { ParseBinary(ctx, kBinaryLevels[kMultiplicative]); }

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

void EmitTemplate(CompileContext* ctx, const char* name) {
    const uint8_t* code = nullptr;
    int32_t length = 0;
    if (!FindTemplate(ctx, name, &code, &length)) {
        CompileError(ctx);
        return;
    }
    EmitBytes(ctx, code, length);
}

void EmitBytes(CompileContext* ctx, const uint8_t* bytes, int32_t length) {
    if (length <= 0) return;
    if (length >= ctx->codeLimit - ctx->codeCursor) {  // keeps the last byte free
        CompileError(ctx);
        return;
    }
    std::memcpy(ctx->codeCursor, bytes, size_t(length));
    ctx->codeCursor += length;
}

// Writes "error" directly rather than through EmitTemplate: an "error" that is
// missing or does not fit leaves the output empty instead of recursing.
void CompileError(CompileContext* ctx) {
    ctx->codeCursor = ctx->codeStart;
    ctx->token = TokError;
    const uint8_t* code = nullptr;
    int32_t length = 0;
    if (!FindTemplate(ctx, "error", &code, &length)) return;
    if (length <= 0 || length >= ctx->codeLimit - ctx->codeCursor) return;
    std::memcpy(ctx->codeCursor, code, size_t(length));
    ctx->codeCursor += length;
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
