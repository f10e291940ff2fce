// Parser and code emission: the parse operations, one per precedence level,
// and the emitters that append templates to the output.
#pragma once

#include <cstdint>

#include "compiler/lexer.h"

constexpr int kOperatorNameCount = 27;
// The template names the parser emits by itself; every other template is
// emitted under the name the formula uses.
extern const char* const kOperatorNames[kOperatorNameCount];

// formula -> "prolog" sequence "epilog"; the binary levels from "||" to "*"
// are one loop (ParseLogicalOr) over the table of levels.
void ParseFormula(CompileContext* ctx);
void ParseSequence(CompileContext* ctx);
void ParseConditional(CompileContext* ctx);
void ParseLogicalOr(CompileContext* ctx);
void ParseUnary(CompileContext* ctx);
void ParsePrimary(CompileContext* ctx);

// Appends the template of that name; a name missing from OPER is a compile error.
void EmitTemplate(CompileContext* ctx, const char* name);
// Appends raw bytes; an append that would reach the last byte of the buffer
// is a compile error and copies nothing.
void EmitBytes(CompileContext* ctx, const uint8_t* bytes, int32_t length);
// Drops the output, leaves the "error" template at its start and holds the
// token at TokError for the rest of the compilation.
void CompileError(CompileContext* ctx);

// Converts a number token (hex "0x", octal "0", decimal; 32-bit wrapping).
// 1 when the whole text is one number, else 0.
int32_t ParseNumber(const char* text, int32_t* value);
