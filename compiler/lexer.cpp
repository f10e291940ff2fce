// The formula lexer: character classes and the token reader.
#include "compiler/lexer.h"

namespace {

constexpr int32_t kMaxKept = kTokenTextSize - 1;
constexpr int32_t kCarriageReturn = 13;

void KeepRead(CompileContext* ctx) {
    KeepChar(ctx);
    ReadChar(ctx);
}

// Takes the second character of a two-character operator when it is `next`.
bool TakeIf(CompileContext* ctx, char next) {
    if (ctx->current != next) return false;
    KeepRead(ctx);
    return true;
}

// Operators and punctuation; the first character is already kept and read.
int32_t OperatorToken(CompileContext* ctx, int32_t first) {
    switch (first) {
    case '!': return TakeIf(ctx, '=') ? TokNe : TokNot;
    case '&': return TakeIf(ctx, '&') ? TokAndAnd : TokAnd;
    case '|': return TakeIf(ctx, '|') ? TokOrOr : TokOr;
    case '<': return TakeIf(ctx, '<') ? TokShl : TakeIf(ctx, '=') ? TokLe : TokLt;
    case '>': return TakeIf(ctx, '=') ? TokGe : TakeIf(ctx, '>') ? TokShr : TokGt;
    case '=': return TakeIf(ctx, '=') ? TokEq : TokError;  // no assignment
    case '%': return TokPercent;
    case '(': return TokLParen;
    case ')': return TokRParen;
    case '*': return TokStar;
    case '+': return TokPlus;
    case ',': return TokComma;
    case '-': return TokMinus;
    case ':': return TokColon;
    case '?': return TokQuestion;
    case '^': return TokXor;
    case '~': return TokTilde;
    case '/': return TokSlash;
    default: return TokError;
    }
}

}  // namespace

int32_t IsSpace(int32_t c) {
    return c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

int32_t IsLetter(int32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int32_t IsDigit(int32_t c) {
    return c >= '0' && c <= '9';
}

int32_t IsHexDigit(int32_t c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

void ReadChar(CompileContext* ctx) {
    if (ctx->sourceCursor < ctx->sourceEnd) {
        ctx->current = uint8_t(*ctx->sourceCursor);
        ++ctx->sourceCursor;
    } else {
        ctx->current = 0;
    }
}

void KeepChar(CompileContext* ctx) {
    if (ctx->tokenLength >= uint32_t(kMaxKept)) return;
    ctx->tokenText[ctx->tokenLength++] = char(ctx->current & 0xFF);
}

// A "//" comment runs to the next carriage return or the end of the text (a
// line feed alone does not end it); the scan then starts over, dropping the
// kept "/".
void NextToken(CompileContext* ctx) {
    for (;;) {
        ctx->tokenLength = 0;
        while (IsSpace(ctx->current)) ReadChar(ctx);
        if (ctx->current == 0) {
            ctx->token = TokEnd;
        } else if (IsLetter(ctx->current)) {
            while (IsLetter(ctx->current) || IsDigit(ctx->current)) KeepRead(ctx);
            ctx->token = TokIdent;
        } else if (IsDigit(ctx->current)) {
            // Only gathers the characters: ParseNumber decides whether they form a number.
            if (ctx->current == '0') {
                KeepRead(ctx);
                if (ctx->current == 'x' || ctx->current == 'X') KeepRead(ctx);
            }
            while (IsHexDigit(ctx->current)) KeepRead(ctx);
            ctx->token = TokNumber;
        } else {
            int32_t first = ctx->current;
            KeepRead(ctx);
            if (first == '/' && ctx->current == '/') {
                while (ctx->current != kCarriageReturn && ctx->current != 0) ReadChar(ctx);
                continue;
            }
            ctx->token = OperatorToken(ctx, first);
        }
        ctx->tokenText[ctx->tokenLength] = 0;
        return;
    }
}
