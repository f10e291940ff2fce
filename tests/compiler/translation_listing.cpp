// Prints the translations of each formula given on the command line, for the
// shape test to disassemble: "routine HEX", the routine of its own, "body
// HEX", plane 0's body in a row routine whose three planes all run it, and
// "row HEX", that row routine whole, with what its planes share as the
// module plans it. An empty HEX: no translation.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "compiler/compiler.h"
#include "compiler/translation.h"

namespace {

void PrintHex(const char* what, const uint8_t* bytes, int32_t length) {
    std::printf("%s ", what);
    for (int32_t i = 0; i < length; ++i) std::printf("%02X", bytes[i]);
    std::printf("\n");
}

uint8_t code[kCodeBufferSize];
EmittedCode emitted;
uint8_t translation[kTranslationCapacity];
uint8_t bodies[3][kTranslationCapacity];
uint8_t row[kRowRoutineCapacity];

}  // namespace

int main(int argc, char** argv) {
    for (int k = 1; k < argc; ++k) {
        int32_t start = 0, end = int32_t(std::strlen(argv[k])), capacity = kCodeBufferSize;
        const int32_t failed = CompileAndRecord(GetModuleHandleA(nullptr), argv[k], &start, &end, code, &capacity, &emitted);
        std::printf("formula %s\n", failed ? "failed" : "compiled");
        PrintHex("routine", translation, TranslateRoutine(&emitted, code, translation, kTranslationCapacity));
        const EmittedCode* planes[kFormulaCount] = {&emitted, &emitted, &emitted, nullptr};
        uint8_t reads = 0;
        PrintHex("body", translation,
                 TranslateRowBody(&emitted, code, PlanRowLayout(planes), 0, translation, kTranslationCapacity, &reads));
        RowLayout layout = PlanRowLayout(planes);
        const uint8_t* codes[kFormulaCount] = {code, code, code, nullptr};
        PlanSharedValues(&layout, planes, codes);
        RowBody parts[3];
        bool all = true;
        for (int32_t p = 0; p < 3; ++p) {
            parts[p] = {bodies[p], 0, 0};
            parts[p].length = TranslateRowBody(&emitted, code, layout, p, bodies[p], kTranslationCapacity, &parts[p].reads);
            all = all && parts[p].length > 0;
        }
        PrintHex("row", row, all ? AssembleRowRoutine(layout, 3, parts, row, kRowRoutineCapacity) : 0);
    }
    return 0;
}
