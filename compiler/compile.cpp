// The compile driver: one formula into a code buffer, or all four formulas of
// the working parameter record into the filter state.
#include <cstring>

#include "compiler/compiler.h"
#include "compiler/lexer.h"
#include "compiler/parser.h"
#include "compiler/tables.h"
#include "compiler/translation.h"
#include "engine/routines.h"
#include "platform/module_globals.h"
#include "platform/platform.h"

namespace {

// Private copies of the three tables, obtained for one compilation.
struct TableCopies {
    uint8_t* func;
    uint8_t* oper;
    uint8_t* synonyms;
};

void ReleaseTables(TableCopies* tables) {
    DisposPtr(tables->func);
    DisposPtr(tables->oper);
    DisposPtr(tables->synonyms);
}

// All three copies of the module's tables, in the order FUNC, OPER, SYNM, or none.
bool LoadTables(void* module, TableCopies* tables) {
    *tables = {};
    tables->func = static_cast<uint8_t*>(LoadResourceCopyFrom(module, FourCC("FUNC"), kTableId));
    if (tables->func) tables->oper = static_cast<uint8_t*>(LoadResourceCopyFrom(module, FourCC("OPER"), kTableId));
    if (tables->oper)
        tables->synonyms = static_cast<uint8_t*>(LoadResourceCopyFrom(module, FourCC("SYNM"), kTableId));
    if (tables->synonyms) return true;
    ReleaseTables(tables);
    return false;
}

}  // namespace

int32_t CompileFormula(void* tablesModule, const char* text, int32_t* start, int32_t* end, uint8_t* code,
                       int32_t* capacity) {
    return CompileAndRecord(tablesModule, text, start, end, code, capacity, nullptr);
}

int32_t CompileAndRecord(void* tablesModule, const char* text, int32_t* start, int32_t* end, uint8_t* code,
                         int32_t* capacity, EmittedCode* emitted, RoutineTraits* traits) {
    if (emitted) emitted->count = -1;
    TableCopies tables;
    if (!LoadTables(tablesModule, &tables)) return 1;
    // Offsets into another OPER table would name other templates: then nothing is recorded.
    if (emitted) emitted->count = 0;

    CompileContext ctx{};
    ctx.current = ' ';  // skipped as white space by the first NextToken
    ctx.token = TokNone;
    ctx.sourceBegin = ctx.sourceCursor = text + *start;
    ctx.sourceEnd = text + *end;
    ctx.codeStart = ctx.codeCursor = code;
    ctx.codeLimit = code + (*capacity > 0 ? *capacity : 0);
    ctx.funcTable = tables.func;
    ctx.operTable = tables.oper;
    ctx.synonymTable = tables.synonyms;
    LookupCache cache;
    PrepareLookupCache(&cache, &ctx);
    ctx.lookupCache = &cache;
    ctx.emitted = emitted && IsStoredOperTable(tables.oper) ? emitted : nullptr;

    ParseFormula(&ctx);

    // The selection is the last token read: it ends at the lookahead character.
    int32_t stop = int32_t(ctx.sourceCursor - ctx.sourceBegin) - (ctx.current != 0 ? 1 : 0);
    if (stop < 0) stop = 0;  // nothing read: the output overflowed before the first token
    *capacity = int32_t(ctx.codeCursor - ctx.codeStart);
    *end = stop;
    *start = stop - int32_t(ctx.tokenLength);
    if (traits) *traits = RoutineTraits{ctx.randomDraws, ctx.keepsState};
    ReleaseTables(&tables);
    return ctx.token == TokEnd ? 0 : 1;
}

namespace {

// The row routines of 3 and 4 planes for the routines just compiled, where
// every plane of the row has one; none where a plane keeps an earlier routine.
void TranslateRows(const FilterState* state, const EmittedCode* const emitted[kFormulaCount],
                   const RoutineCode routines[kFormulaCount], RoutineCode rows[kRowRoutineCount]) {
    static uint8_t bodyBytes[kFormulaCount][kRoutineCapacity];
    static uint8_t rowBytes[kRowRoutineCount][kRowRoutineCapacity];
    RowBody bodies[kFormulaCount] = {};
    const EmittedCode* parts[kFormulaCount] = {};
    int32_t ready = 0;  // planes 0 .. ready - 1 can be part of a row
    while (ready < kFormulaCount && routines[ready].length > 0 && emitted[ready]->count > 0) ++ready;
    for (int32_t p = 0; p < ready; ++p) parts[p] = emitted[p];
    for (int32_t r = 0; r < kRowRoutineCount; ++r) rows[r] = {rowBytes[r], 0};
    if (ready < kRowPlanesFirst) return;
    RowLayout layout = PlanRowLayout(parts);
    const uint8_t* codes[kFormulaCount] = {};
    for (int32_t p = 0; p < ready; ++p) codes[p] = state->codeBuffer[p];
    PlanSharedValues(&layout, parts, codes);
    for (int32_t p = 0; p < ready; ++p) {
        bodies[p].bytes = bodyBytes[p];
        bodies[p].length = TranslateRowBody(emitted[p], state->codeBuffer[p], layout, p, bodyBytes[p],
                                            kRoutineCapacity, &bodies[p].reads);
    }
    for (int32_t r = 0; r < kRowRoutineCount; ++r) {
        const int32_t planes = kRowPlanesFirst + r;
        if (planes <= ready)
            rows[r].length = AssembleRowRoutine(layout, planes, bodies, rowBytes[r], kRowRoutineCapacity);
    }
}

}  // namespace

int32_t InstallTranslations(const FilterState* state, const EmittedCode* const emitted[kFormulaCount]) {
    static uint8_t translation[kFormulaCount][kTranslationCapacity];
    RoutineCode routines[kFormulaCount];
    for (int32_t i = 0; i < kFormulaCount; ++i) {
        // A compile without its tables leaves the buffer and so its routine as they were.
        routines[i].bytes = translation[i];
        routines[i].length = emitted[i]->count < 0 ? -1
                                                   : TranslateRoutine(emitted[i], state->codeBuffer[i], translation[i],
                                                                      kTranslationCapacity);
    }
    RoutineCode rows[kRowRoutineCount];
    TranslateRows(state, emitted, routines, rows);
    return InstallRoutines(state, routines, rows);
}

void CompileAll() {
    FilterState* state = currentState;
    const ParmRecord* params = currentParams;
    static EmittedCode emitted[kFormulaCount];
    for (int i = 0; i < kFormulaCount; ++i) {
        const char* text = params->formula[i];
        int32_t start = 0;
        int32_t end = int32_t(strnlen(text, kFormulaFieldSize));  // a field without its NUL ends at its size
        int32_t capacity = kCodeBufferSize;
        RoutineTraits traits{};
        int32_t error = CompileAndRecord(moduleInstance, text, &start, &end, state->codeBuffer[i], &capacity,
                                         &emitted[i], &traits);
        if (emitted[i].count >= 0) RecordRoutineTraits(i, state->codeBuffer[i], capacity, traits);
        state->formulaError[i] = error;
        state->errorStart[i] = start;
        state->errorEnd[i] = end;
        state->codeLength[i] = capacity;
    }
    state->formulasDirty = 0;
    const EmittedCode* records[kFormulaCount] = {&emitted[0], &emitted[1], &emitted[2], &emitted[3]};
    if (InstallTranslations(state, records) == kCodeMemoryDone) return;
    // Without code memory nothing can run: no buffer keeps a routine (the
    // pixel loop leaves such a plane alone), and every formula counts as
    // failed, so that the editor refuses OK.
    for (int i = 0; i < kFormulaCount; ++i) {
        state->codeBuffer[i][0] = 0;
        state->codeLength[i] = 0;
        state->formulaError[i] = 1;
    }
}
