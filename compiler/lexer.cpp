// The formula lexer: character classes and the token reader.
#include "compiler/lexer.h"

namespace {

constexpr uint32_t kMaxKept = kTokenTextSize - 1;
constexpr int32_t kCarriageReturn = 13;

// The lexer's fields of the context, held in locals while a token is read and
// written back once: stores into tokenText may alias any field, and would
// otherwise send every field through memory at each character.
struct Scan {
    int32_t current;
    uint32_t length;
    const char* cursor;
    const char* end;
    char* text;

    explicit Scan(const CompileContext* ctx)
        : current(ctx->current), length(ctx->tokenLength), cursor(ctx->sourceCursor), end(ctx->sourceEnd),
          text(nullptr) {}

    void StoreTo(CompileContext* ctx) const {
        ctx->current = current;
        ctx->tokenLength = length;
        ctx->sourceCursor = cursor;
    }

    // ReadChar: the next byte of the span, unsigned, or 0 at its end.
    void Read() {
        if (cursor < end) current = uint8_t(*cursor++);
        else current = 0;
    }

    // KeepChar: the low byte of current, while fewer than 255 are kept.
    void Keep() {
        if (length < kMaxKept) text[length++] = char(current & 0xFF);
    }

    void KeepRead() {
        Keep();
        Read();
    }

    // Takes the second character of a two-character operator when it is `next`.
    bool TakeIf(char next) {
        if (current != next) return false;
        KeepRead();
        return true;
    }
};

// Operators and punctuation; the first character is already kept and read.
int32_t OperatorToken(Scan* s, int32_t first) {
    switch (first) {
    case '!': return s->TakeIf('=') ? TokNe : TokNot;
    case '&': return s->TakeIf('&') ? TokAndAnd : TokAnd;
    case '|': return s->TakeIf('|') ? TokOrOr : TokOr;
    case '<': return s->TakeIf('<') ? TokShl : s->TakeIf('=') ? TokLe : TokLt;
    case '>': return s->TakeIf('=') ? TokGe : s->TakeIf('>') ? TokShr : TokGt;
    case '=': return s->TakeIf('=') ? TokEq : TokError;  // no assignment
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

// NextToken on the scan state; returns the token code.
[[gnu::always_inline]] inline int32_t ReadToken(Scan* s) {
    for (;;) {
        s->length = 0;
        while (IsSpace(s->current)) s->Read();
        if (s->current == 0) return TokEnd;
        if (IsLetter(s->current)) {
            while (IsLetter(s->current) || IsDigit(s->current)) s->KeepRead();
            return TokIdent;
        }
        if (IsDigit(s->current)) {
            // Only gathers the characters: ParseNumber decides whether they form a number.
            if (s->current == '0') {
                s->KeepRead();
                if (s->current == 'x' || s->current == 'X') s->KeepRead();
            }
            while (IsHexDigit(s->current)) s->KeepRead();
            return TokNumber;
        }
        int32_t first = s->current;
        s->KeepRead();
        if (first != '/' || s->current != '/') return OperatorToken(s, first);
        // A "//" comment runs to the next carriage return or the end of the
        // text (a line feed alone does not end it); then the scan starts over,
        // dropping the kept "/".
        while (s->current != kCarriageReturn && s->current != 0) s->Read();
    }
}

}  // namespace

void ReadChar(CompileContext* ctx) {
    Scan s(ctx);
    s.Read();
    s.StoreTo(ctx);
}

void KeepChar(CompileContext* ctx) {
    Scan s(ctx);
    s.text = ctx->tokenText;
    s.Keep();
    s.StoreTo(ctx);
}

void NextToken(CompileContext* ctx) {
    Scan s(ctx);
    s.text = ctx->tokenText;
    int32_t token = ReadToken(&s);
    s.text[s.length] = 0;
    s.StoreTo(ctx);
    ctx->token = token;
}
