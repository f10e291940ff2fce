// The formula lexer: the compile context it shares with the parser, the token
// codes and the character classes of the language (byte-oriented ASCII).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "records/width.h"

constexpr int kTokenTextSize = 256;  // 255 characters kept, then the NUL

// Token codes. The numbers are fixed: TokEq..TokGe index the parser's
// comparison row in this order.
enum TokenCode : int32_t {
    TokNone = 0,  // only before the first token
    TokEnd,       // end of the text
    TokError,     // a character that starts no token; also set after a compile error
    TokIdent,
    TokNumber,
    TokComma,
    TokQuestion,
    TokColon,
    TokNot,
    TokAndAnd,
    TokOrOr,
    TokTilde,
    TokAnd,
    TokOr,
    TokXor,
    TokEq,  // 15
    TokNe,
    TokLt,
    TokLe,
    TokGt,
    TokGe,  // 20
    TokShl,
    TokShr,
    TokPlus,
    TokMinus,
    TokStar,
    TokSlash,
    TokPercent,
    TokLParen,
    TokRParen,  // 29
    TokCount
};

// Printable names of the token codes, in code order.
constexpr const char* kTokenNames[] = {
    "none", "end", "error", "name", "number", ",", "?", ":", "!", "&&",
    "||",   "~",   "&",     "|",    "^",      "==", "!=", "<", "<=", ">",
    ">=",   "<<",  ">>",    "+",    "-",      "*", "/", "%", "(",  ")",
};
static_assert(std::size(kTokenNames) == TokCount, "one name per token code, in order");
static_assert(TokEnd == 1 && TokError == 2 && TokIdent == 3 && TokNumber == 4 && TokComma == 5 && TokNot == 8 &&
                  TokEq == 15 && TokGe == 20 && TokShl == 21 && TokPlus == 23 && TokRParen == 29 && TokCount == 30,
              "token codes are fixed");

struct LookupCache;
struct EmittedCode;

// One compilation's state: lexer position, current token, output and tables.
struct CompileContext {
    int32_t current;                  // lookahead byte 0..255; 0 when the text is exhausted
    int32_t token;                    // TokenCode of the current token
    uint32_t tokenLength;             // characters kept in tokenText, 0..255
    char tokenText[kTokenTextSize];   // the current token, NUL-terminated
    const char* sourceBegin;
    const char* sourceCursor;         // next byte to read, the one after current
    const char* sourceEnd;            // exclusive
    uint8_t* codeStart;
    uint8_t* codeCursor;              // next free byte of the output
    uint8_t* codeLimit;               // codeStart + capacity
    const uint8_t* funcTable;
    const uint8_t* operTable;
    const uint8_t* synonymTable;
    // Not the lexer's: lookup aids the driver prepares for one compilation
    // (tables.h); null: the lookups scan the tables alone.
    LookupCache* lookupCache;
    // Not the lexer's either: what the emitted routine does besides computing
    // its value, for the pixel loop (engine/routine_traits.h). Counted until
    // a compile error leaves the "error" routine, which does nothing else.
    int32_t randomDraws;
    int32_t keepsState;
    int32_t routineFailed;
    // Not the lexer's either: where the emitted templates are recorded for
    // the translation (compiler/translation.h); null: not recorded.
    EmittedCode* emitted;
};
static_assert(offsetof(CompileContext, current) == 0);
static_assert(offsetof(CompileContext, token) == 4);
static_assert(offsetof(CompileContext, tokenLength) == 8);
static_assert(offsetof(CompileContext, tokenText) == 12);
static_assert(offsetof(CompileContext, sourceBegin) == 12 + kTokenTextSize + (kWide ? 4 : 0));  // 64-bit: aligned to 8
static_assert(offsetof(CompileContext, sourceCursor) == offsetof(CompileContext, sourceBegin) + sizeof(void*));
static_assert(offsetof(CompileContext, sourceEnd) == offsetof(CompileContext, sourceBegin) + 2 * sizeof(void*));
static_assert(offsetof(CompileContext, codeStart) == offsetof(CompileContext, sourceBegin) + 3 * sizeof(void*));
static_assert(offsetof(CompileContext, codeCursor) == offsetof(CompileContext, sourceBegin) + 4 * sizeof(void*));
static_assert(offsetof(CompileContext, codeLimit) == offsetof(CompileContext, sourceBegin) + 5 * sizeof(void*));
static_assert(offsetof(CompileContext, funcTable) == offsetof(CompileContext, sourceBegin) + 6 * sizeof(void*));
static_assert(offsetof(CompileContext, operTable) == offsetof(CompileContext, sourceBegin) + 7 * sizeof(void*));
static_assert(offsetof(CompileContext, synonymTable) == offsetof(CompileContext, sourceBegin) + 8 * sizeof(void*));
static_assert(offsetof(CompileContext, lookupCache) > offsetof(CompileContext, synonymTable));

// Character classes, on a character as an int.
inline int32_t IsSpace(int32_t c) {  // tab, LF, FF, CR, space; not vertical tab
    return c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

inline int32_t IsLetter(int32_t c) {  // a-z, A-Z; the underscore is no letter
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline int32_t IsDigit(int32_t c) {
    return c >= '0' && c <= '9';
}

inline int32_t IsHexDigit(int32_t c) {
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// current := the next byte of the span, or 0 at its end.
void ReadChar(CompileContext* ctx);
// Appends current to tokenText while fewer than 255 characters are kept.
void KeepChar(CompileContext* ctx);
// Reads the next token into token, tokenText and tokenLength.
void NextToken(CompileContext* ctx);
