// Lookups in the OPER, FUNC and SYNM tables: linear scans, first match wins.
#include "compiler/tables.h"

namespace {

int32_t ReadInt16(const uint8_t* p) {
    return int16_t(uint16_t(p[0] | p[1] << 8));
}

// Whole-name comparison against an 8-byte NUL-padded field. A field without
// its NUL matches nothing.
bool NameEquals(const uint8_t* field, const char* name) {
    for (int i = 0; i < kTableNameSize; ++i) {
        if (field[i] != uint8_t(name[i])) return false;
        if (field[i] == 0) return true;
    }
    return false;
}

bool IsTerminator(const uint8_t* entry) {
    return entry[0] == 0;
}

// Copies a replacement field, with its NUL, over the name.
void CopyName(char* name, const uint8_t* field) {
    int i = 0;
    for (; i < kTableNameSize && field[i] != 0; ++i) name[i] = char(field[i]);
    name[i] = 0;
}

}  // namespace

int32_t FindTemplate(const CompileContext* ctx, const char* name, const uint8_t** code,
                     int32_t* length) {
    const uint8_t* entry = ctx->operTable;
    // A negative length is outside the format; the scan stops there rather than step back.
    for (; !IsTerminator(entry); entry += kOperHeaderSize + ReadInt16(entry + kTableNameSize)) {
        int32_t size = ReadInt16(entry + kTableNameSize);
        if (size < 0) break;
        if (NameEquals(entry, name)) {
            *code = entry + kOperHeaderSize;
            *length = size;
            return 1;
        }
    }
    *code = nullptr;
    *length = 0;
    return 0;
}

int32_t LookupName(const CompileContext* ctx, char* name, int32_t* count) {
    for (const uint8_t* entry = ctx->synonymTable; !IsTerminator(entry); entry += kSynonymEntrySize) {
        if (NameEquals(entry, name)) CopyName(name, entry + kTableNameSize);
    }
    for (const uint8_t* entry = ctx->funcTable; !IsTerminator(entry); entry += kFuncEntrySize) {
        if (NameEquals(entry, name)) {
            *count = ReadInt16(entry + kTableNameSize);
            return 1;
        }
    }
    *count = 0;
    return 0;
}
