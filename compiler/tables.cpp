// Lookups in the OPER, FUNC and SYNM tables: linear scans, first match wins;
// names are compared as masked words.
#include "compiler/tables.h"

#include <bit>
#include <cstring>

namespace {

static_assert(std::endian::native == std::endian::little, "fields are read as little-endian words");

// A name as it must stand at the start of a field: its characters and its NUL,
// as two 32-bit words with masks over those bytes, so that masked word
// comparisons are the byte-for-byte comparison up to the NUL. A name without
// a NUL in its first eight bytes fits no field.
struct NameKey {
    uint32_t low, high;
    uint32_t lowMask, highMask;
    bool fits;
};

NameKey KeyOf(const char* name) {
    uint32_t word[2] = {0, 0}, mask[2] = {0, 0};
    for (int i = 0; i < kTableNameSize; ++i) {
        int shift = 8 * (i & 3);
        mask[i >> 2] |= 0xFFu << shift;
        uint8_t c = uint8_t(name[i]);
        if (c == 0) return {word[0], word[1], mask[0], mask[1], true};
        word[i >> 2] |= uint32_t(c) << shift;
    }
    return {0, 0, 0, 0, false};
}

// The memo slot of a name: the two words are the name itself, since names hold no NUL.
int32_t MemoSlot(const NameKey& key) {
    return int32_t((key.low * 0x9E3779B1u ^ key.high * 0x85EBCA77u) >> 26) & (kMemoSlots - 1);
}
static_assert(kMemoSlots == 64, "MemoSlot keeps six bits");

int32_t ReadInt16(const uint8_t* p) {
    return int16_t(uint16_t(p[0] | p[1] << 8));
}

uint32_t Word(const uint8_t* p) {
    uint32_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

bool IsTerminator(const uint8_t* entry) {
    return entry[0] == 0;
}

// `low` is the first word of the field; the second is read only when needed.
bool FieldEquals(uint32_t low, const uint8_t* field, const NameKey& key) {
    if (((low ^ key.low) & key.lowMask) != 0) return false;
    return key.highMask == 0 || ((Word(field + 4) ^ key.high) & key.highMask) == 0;
}

// The first entry of a fixed-stride table, from `entry` on, whose name equals
// the key; the terminator when there is none.
const uint8_t* ScanFixed(const uint8_t* entry, int32_t stride, const NameKey& key) {
    for (;; entry += stride) {
        uint32_t low = Word(entry);
        if ((low & 0xFF) == 0 || FieldEquals(low, entry, key)) return entry;
    }
}

// The first OPER entry from `entry` on whose name equals the key, or null.
const uint8_t* ScanTemplates(const uint8_t* entry, const NameKey& key) {
    while (!IsTerminator(entry)) {
        int32_t size = ReadInt16(entry + kTableNameSize);
        if (size < 0) return nullptr;  // outside the format: stop rather than step back
        if (FieldEquals(Word(entry), entry, key)) return entry;
        entry += kOperHeaderSize + size;
    }
    return nullptr;
}

// The first indexed entry whose name equals the key; past the index, the scan
// goes on in the table.
const uint8_t* FindIndexed(const LookupCache* cache, const NameKey& key) {
    for (int32_t i = 0; i < cache->count; ++i) {
        if (((cache->low[i] ^ key.low) & key.lowMask) != 0) continue;
        if (((cache->high[i] ^ key.high) & key.highMask) == 0) return cache->entries[i];
    }
    return cache->rest ? ScanTemplates(cache->rest, key) : nullptr;
}

const uint8_t* FindCached(LookupCache* cache, const NameKey& key) {
    LookupCache::TemplateMemo& memo = cache->templates[MemoSlot(key)];
    if (memo.used && memo.low == key.low && memo.high == key.high) return memo.entry;
    memo = {key.low, key.high, FindIndexed(cache, key), 1};
    return memo.entry;
}

// Copies a replacement field, with its NUL, over the name.
void CopyName(char* name, const uint8_t* field) {
    int i = 0;
    for (; i < kTableNameSize && field[i] != 0; ++i) name[i] = char(field[i]);
    name[i] = 0;
}

}  // namespace

void PrepareLookupCache(LookupCache* cache, const CompileContext* ctx) {
    for (LookupCache::TemplateMemo& memo : cache->templates) memo.used = 0;
    for (LookupCache::NameMemo& memo : cache->names) memo.used = 0;
    cache->count = 0;
    cache->rest = nullptr;
    const uint8_t* entry = ctx->operTable;
    while (!IsTerminator(entry)) {
        int32_t size = ReadInt16(entry + kTableNameSize);
        if (size < 0) return;
        if (cache->count == kMaxIndexedTemplates) {
            cache->rest = entry;
            return;
        }
        cache->low[cache->count] = Word(entry);
        cache->high[cache->count] = Word(entry + 4);
        cache->entries[cache->count++] = entry;
        entry += kOperHeaderSize + size;
    }
}

int32_t FindTemplate(const CompileContext* ctx, const char* name, const uint8_t** code,
                     int32_t* length) {
    *code = nullptr;
    *length = 0;
    const NameKey key = KeyOf(name);
    if (!key.fits) return 0;
    const uint8_t* entry =
        ctx->lookupCache ? FindCached(ctx->lookupCache, key) : ScanTemplates(ctx->operTable, key);
    if (!entry) return 0;
    *code = entry + kOperHeaderSize;
    *length = ReadInt16(entry + kTableNameSize);
    return 1;
}

namespace {

// LookupName without the memo.
int32_t ResolveName(const CompileContext* ctx, char* name, NameKey key, int32_t* count) {
    *count = 0;
    for (const uint8_t* entry = ctx->synonymTable;; entry += kSynonymEntrySize) {
        entry = ScanFixed(entry, kSynonymEntrySize, key);
        if (IsTerminator(entry)) break;
        CopyName(name, entry + kTableNameSize);
        key = KeyOf(name);
        if (!key.fits) return 0;  // a replacement field without its NUL
    }
    const uint8_t* entry = ScanFixed(ctx->funcTable, kFuncEntrySize, key);
    if (IsTerminator(entry)) return 0;
    *count = ReadInt16(entry + kTableNameSize);
    return 1;
}

}  // namespace

int32_t LookupName(const CompileContext* ctx, char* name, int32_t* count) {
    const NameKey key = KeyOf(name);
    if (!key.fits) {  // neither an alias nor a name is that long
        *count = 0;
        return 0;
    }
    LookupCache* cache = ctx->lookupCache;
    if (!cache) return ResolveName(ctx, name, key, count);
    LookupCache::NameMemo& memo = cache->names[MemoSlot(key)];
    if (!(memo.used && memo.low == key.low && memo.high == key.high)) {
        memo.low = key.low;
        memo.high = key.high;
        memo.found = ResolveName(ctx, name, key, &memo.count);
        std::memcpy(memo.meaning, name, sizeof memo.meaning);  // at most eight characters and the NUL
        memo.used = 1;
    }
    std::memcpy(name, memo.meaning, sizeof memo.meaning);
    *count = memo.count;
    return memo.found;
}
