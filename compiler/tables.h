// Lookups in the compiler's three tables: templates (OPER), names with their
// argument counts (FUNC) and synonyms (SYNM).
#pragma once

#include <cstdint>

#include "compiler/lexer.h"
#include "resources/resource_ids.h"

constexpr int16_t kTableId = IDR_TABLES;
constexpr int kTableNameSize = 8;     // NUL-padded name field of every entry
constexpr int kOperHeaderSize = 10;   // name, then a signed 16-bit code length
constexpr int kFuncEntrySize = 10;    // name, then a signed 16-bit argument count
constexpr int kSynonymEntrySize = 16; // alias, then replacement

constexpr int kMaxIndexedTemplates = 128;
constexpr int kMemoSlots = 64;  // a power of two

// Speeds up the lookups of one compilation without changing their results:
// the OPER name fields as words, so that FindTemplate compares them without
// walking the variable-length entries, and the results of the latest lookups
// by name, since a formula uses few names many times. Valid only while the
// tables it was prepared for stay unchanged.
struct LookupCache {
    int32_t count;                                // OPER entries indexed
    uint32_t low[kMaxIndexedTemplates];           // bytes 0..3 of each name field
    uint32_t high[kMaxIndexedTemplates];          // bytes 4..7
    const uint8_t* entries[kMaxIndexedTemplates];
    const uint8_t* rest;                          // first entry not indexed, or null when all are
    struct TemplateMemo {
        uint32_t low, high;      // the name
        const uint8_t* entry;    // its OPER entry, or null
        int32_t used;
    } templates[kMemoSlots];
    struct NameMemo {
        uint32_t low, high;      // the name as written
        char meaning[kTableNameSize + 1];  // after the synonyms
        int32_t count;
        int32_t found;
        int32_t used;
    } names[kMemoSlots];
};

// Prepares the cache for the tables of `ctx`; then ctx->lookupCache may point to it.
void PrepareLookupCache(LookupCache* cache, const CompileContext* ctx);

// Finds the first OPER entry named `name`: code and length of its bytes, 1.
// Not found: code := null, length := 0, 0.
int32_t FindTemplate(const CompileContext* ctx, const char* name, const uint8_t** code,
                     int32_t* length);

// Rewrites `name` (a writable 256-byte buffer) through the synonyms, each
// visited once in table order, then finds its argument count in FUNC: 1, or
// count := 0 and 0 when the name is not there.
int32_t LookupName(const CompileContext* ctx, char* name, int32_t* count);
