// Lookups in the compiler's three tables: templates (OPER), names with their
// argument counts (FUNC) and synonyms (SYNM).
#pragma once

#include <cstdint>

#include "compiler/lexer.h"

constexpr int16_t kTableId = 16000;
constexpr int kTableNameSize = 8;     // NUL-padded name field of every entry
constexpr int kOperHeaderSize = 10;   // name, then a signed 16-bit code length
constexpr int kFuncEntrySize = 10;    // name, then a signed 16-bit argument count
constexpr int kSynonymEntrySize = 16; // alias, then replacement

// Finds the first OPER entry named `name`: code and length of its bytes, 1.
// Not found: code := null, length := 0, 0.
int32_t FindTemplate(const CompileContext* ctx, const char* name, const uint8_t** code,
                     int32_t* length);

// Rewrites `name` (a writable 256-byte buffer) through the synonyms, each
// visited once in table order, then finds its argument count in FUNC: 1, or
// count := 0 and 0 when the name is not there.
int32_t LookupName(const CompileContext* ctx, char* name, int32_t* count);
