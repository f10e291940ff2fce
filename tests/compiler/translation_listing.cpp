// Prints the translations of each formula given on the command line, for the
// shape test to disassemble: "routine HEX", the routine of its own, and
// "body HEX", plane 0's body in a row routine whose three planes all run it.
// An empty HEX: no translation.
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
    }
    return 0;
}
