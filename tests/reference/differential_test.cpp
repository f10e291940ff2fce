// Differential tests: the module's compiler, its documented routines (the code
// buffers' bytes, copied into executable memory of the test) and their
// translations (what the module runs) side by side against the reference
// interpreter, on fixed cases and on many random formulas and contexts.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "compiler/compiler.h"
#include "compiler/translation.h"
#include "engine/engine.h"
#include "engine/pixel_rows.h"
#include "engine/routines.h"
#include "platform/module_globals.h"
#include "platform/platform.h"
#include "resources/resource_ids.h"
#include "tests/reference/evaluator.h"
#include "tests/reference/fixed_cases.h"
#include "tests/reference/random_formula.h"
#include "tests/reference/reference_run.h"
#include "tests/support/documented_routine.h"

// Calls a routine with EBX, EBP, ESI and EDI set to known values; *kept is 1
// when EBP, ESI, EDI, the stack pointer and, with checkEbx, EBX come back
// unchanged (a documented routine may change EBX, a translation may not).
extern "C" int32_t ProbeRoutine(const uint8_t* routine, void* argument, int32_t* kept, int32_t checkEbx);
#ifdef _WIN64
// The 64-bit module's translations follow the Win64 convention: *kept is 1
// when RBX, RBP, RSI, RDI, R12 to R15, XMM6 to XMM15 and the stack pointer
// come back unchanged (checkEbx is for the 32-bit documented routines, which
// a 64-bit process cannot run). The routine gets its 32 bytes of shadow space.
extern "C" uint64_t probeRsp;
uint64_t probeRsp = 0;
asm(R"(
    .text
    .globl ProbeRoutine
ProbeRoutine:
    pushq %rbx
    pushq %rbp
    pushq %rsi
    pushq %rdi
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $168, %rsp
    movdqu %xmm6, 0(%rsp)
    movdqu %xmm7, 16(%rsp)
    movdqu %xmm8, 32(%rsp)
    movdqu %xmm9, 48(%rsp)
    movdqu %xmm10, 64(%rsp)
    movdqu %xmm11, 80(%rsp)
    movdqu %xmm12, 96(%rsp)
    movdqu %xmm13, 112(%rsp)
    movdqu %xmm14, 128(%rsp)
    movdqu %xmm15, 144(%rsp)
    movq %r8, 160(%rsp)
    movq %rsp, probeRsp(%rip)
    movq %rcx, %rax
    movq %rdx, %rcx
    movabsq $0x1111222233334444, %rbx
    movabsq $0x5555666677778888, %rbp
    movabsq $0x99990000AAAABBBB, %rsi
    movabsq $0xCCCCDDDDEEEEFFFF, %rdi
    movabsq $0x0123456789ABCDEF, %r12
    movabsq $0x1032547698BADCFE, %r13
    movabsq $0x2301674523016745, %r14
    movabsq $0x3210765432107654, %r15
    movq %rbx, %xmm6
    movq %rbp, %xmm7
    movq %rsi, %xmm8
    movq %rdi, %xmm9
    movq %r12, %xmm10
    movq %r13, %xmm11
    movq %r14, %xmm12
    movq %r15, %xmm13
    movq %rbx, %xmm14
    movq %r12, %xmm15
    subq $32, %rsp
    call *%rax
    addq $32, %rsp
    xorl %ecx, %ecx
    cmpq probeRsp(%rip), %rsp
    jne 1f
    movabsq $0x1111222233334444, %rdx
    cmpq %rdx, %rbx
    jne 1f
    movq %xmm6, %r8
    cmpq %rdx, %r8
    jne 1f
    movq %xmm14, %r8
    cmpq %rdx, %r8
    jne 1f
    movabsq $0x5555666677778888, %rdx
    cmpq %rdx, %rbp
    jne 1f
    movq %xmm7, %r8
    cmpq %rdx, %r8
    jne 1f
    movabsq $0x99990000AAAABBBB, %rdx
    cmpq %rdx, %rsi
    jne 1f
    movq %xmm8, %r8
    cmpq %rdx, %r8
    jne 1f
    movabsq $0xCCCCDDDDEEEEFFFF, %rdx
    cmpq %rdx, %rdi
    jne 1f
    movq %xmm9, %r8
    cmpq %rdx, %r8
    jne 1f
    movabsq $0x0123456789ABCDEF, %rdx
    cmpq %rdx, %r12
    jne 1f
    movq %xmm10, %r8
    cmpq %rdx, %r8
    jne 1f
    movq %xmm15, %r8
    cmpq %rdx, %r8
    jne 1f
    movabsq $0x1032547698BADCFE, %rdx
    cmpq %rdx, %r13
    jne 1f
    movq %xmm11, %r8
    cmpq %rdx, %r8
    jne 1f
    movabsq $0x2301674523016745, %rdx
    cmpq %rdx, %r14
    jne 1f
    movq %xmm12, %r8
    cmpq %rdx, %r8
    jne 1f
    movabsq $0x3210765432107654, %rdx
    cmpq %rdx, %r15
    jne 1f
    movq %xmm13, %r8
    cmpq %rdx, %r8
    jne 1f
    movl $1, %ecx
1:
    movq probeRsp(%rip), %rsp
    movq 160(%rsp), %rdx
    movl %ecx, (%rdx)
    movdqu 0(%rsp), %xmm6
    movdqu 16(%rsp), %xmm7
    movdqu 32(%rsp), %xmm8
    movdqu 48(%rsp), %xmm9
    movdqu 64(%rsp), %xmm10
    movdqu 80(%rsp), %xmm11
    movdqu 96(%rsp), %xmm12
    movdqu 112(%rsp), %xmm13
    movdqu 128(%rsp), %xmm14
    movdqu 144(%rsp), %xmm15
    addq $168, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rdi
    popq %rsi
    popq %rbp
    popq %rbx
    ret
)");
#else
extern "C" uint32_t probeEsp;
uint32_t probeEsp = 0;
asm(R"(
    .text
    .globl _ProbeRoutine
_ProbeRoutine:
    pushl %ebx
    pushl %ebp
    pushl %esi
    pushl %edi
    movl %esp, _probeEsp
    movl 20(%esp), %eax
    movl 24(%esp), %ecx
    movl $0x11223344, %ebp
    movl $0x55667788, %esi
    movl $0x99AABBCC, %edi
    movl $0xDDEEFF00, %ebx
    pushl %ecx
    call *%eax
    addl $4, %esp
    xorl %ecx, %ecx
    cmpl $0x11223344, %ebp
    jne 1f
    cmpl $0x55667788, %esi
    jne 1f
    cmpl $0x99AABBCC, %edi
    jne 1f
    cmpl _probeEsp, %esp
    jne 1f
    cmpl $0, 32(%esp)
    je 2f
    cmpl $0xDDEEFF00, %ebx
    jne 1f
2:
    movl $1, %ecx
1:
    movl _probeEsp, %esp
    movl 28(%esp), %edx
    movl %ecx, (%edx)
    popl %edi
    popl %esi
    popl %ebp
    popl %ebx
    ret
)");
#endif

namespace {

using namespace reference;

constexpr int32_t kHeadSize = int32_t(offsetof(FilterState, showDialogNext));
constexpr int32_t kMaxReports = 12;

// Memory with a no-access page right before and right after it, so that a
// read outside a buffer placed at either edge faults at once.
struct GuardedArea {
    uint8_t* data = nullptr;
    int32_t capacity = 0;
};

GuardedArea MakeGuardedArea(int32_t pages) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    int32_t page = int32_t(info.dwPageSize);
    auto* base = static_cast<uint8_t*>(
        VirtualAlloc(nullptr, SIZE_T(page) * (pages + 2), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!base) return {};
    DWORD old = 0;
    VirtualProtect(base, SIZE_T(page), PAGE_NOACCESS, &old);
    VirtualProtect(base + page * (pages + 1), SIZE_T(page), PAGE_NOACCESS, &old);
    return {base + page, page * pages};
}

// Copies bytes to the start or the end of the area; returns where they lie.
uint8_t* Place(const GuardedArea& area, const void* bytes, int32_t size, bool atEnd) {
    uint8_t* at = atEnd ? area.data + area.capacity - size : area.data;
    std::memcpy(at, bytes, size_t(size));
    return at;
}

// What crashed, for the unhandled-exception filter to print.
std::string currentCase;

LONG WINAPI ReportCrash(EXCEPTION_POINTERS* info) {
    std::fprintf(stderr, "\nfault 0x%08lx at %p while running:\n%s\n",
                 info->ExceptionRecord->ExceptionCode, info->ExceptionRecord->ExceptionAddress,
                 currentCase.c_str());
    std::fflush(stderr);
    return EXCEPTION_EXECUTE_HANDLER;
}

struct Bench {
    FilterState* module = nullptr;     // the module's side, compiled into codeBuffer[0]
    EmittedCode emitted{};             // what the compiler recorded for the translation
    uint8_t translation[kTranslationCapacity];
    FormulaRoutine translated = nullptr;   // the translation, as the module installs it
    const uint8_t* documented = nullptr;   // the code buffer's own routine, in test code memory
    FilterState* reference = nullptr;  // the reference side's copy of the context
    FilterState* context = nullptr;    // the context as generated
    TemplateLengths lengths{};         // the module's own template lengths
    GuardedArea textArea, imageArea;
    int32_t ready = 0;
};

Bench& GetBench() {
    static Bench bench;
    if (bench.ready) return bench;
    moduleInstance = GetModuleHandleA(nullptr);
    SetUnhandledExceptionFilter(ReportCrash);
    bench.module = static_cast<FilterState*>(NewPtr(kFilterStateSize));
    bench.reference = static_cast<FilterState*>(NewPtr(kFilterStateSize));
    bench.context = static_cast<FilterState*>(NewPtr(kFilterStateSize));
    bench.textArea = MakeGuardedArea(2);
    bench.imageArea = MakeGuardedArea(4);
    HMODULE self = GetModuleHandleA(nullptr);
    HRSRC info = FindResourceA(self, MAKEINTRESOURCEA(IDR_TABLES), "OPER");
    const void* data = info ? LockResource(LoadResource(self, info)) : nullptr;
    int32_t size = info ? int32_t(SizeofResource(self, info)) : 0;
    if (data && ReadTemplateLengths(static_cast<const uint8_t*>(data), size, &bench.lengths) &&
        bench.module && bench.reference && bench.context && bench.textArea.data && bench.imageArea.data) {
        bench.ready = 1;
    }
    return bench;
}

struct Outcome {
    int32_t result, start, end, codeLength;
};

struct CaseText {
    std::string text;     // the whole buffer handed to the compiler
    int32_t start, end;   // the span compiled
    std::string origin;   // how to make the case again
};

struct Tally {
    int32_t formulas = 0, runs = 0, compiled = 0, leftOver = 0, errors = 0, unspecified = 0, overflows = 0;
    int32_t mismatches = 0;
    int32_t opsSeen[OpCount] = {};
};

Outcome CompileOnModule(Bench& bench, const CaseText& c, bool atEnd) {
    const auto* text = reinterpret_cast<const char*>(
        Place(bench.textArea, c.text.data(), int32_t(c.text.size()), atEnd));
    Outcome out{};
    out.start = c.start;
    out.end = c.end;
    out.codeLength = kCodeBufferSize;
    FilterState* state = bench.module;
    out.result = CompileAndRecord(moduleInstance, text, &out.start, &out.end, state->codeBuffer[0], &out.codeLength, &bench.emitted);
    state->codeLength[0] = out.codeLength;
    RoutineCode routines[kFormulaCount] = {};
    routines[0] = {bench.translation, TranslateRoutine(&bench.emitted, state->codeBuffer[0], bench.translation,
                                                       kTranslationCapacity)};
    bench.translated = InstallRoutines(state, routines) == kCodeMemoryDone ? RoutineOf(state, 0) : nullptr;
    bench.documented = ExecutableCopy(state->codeBuffer[0], out.codeLength);
    return out;
}

std::string DescribeCompile(const char* side, int32_t result, int32_t start, int32_t end, int32_t codeLength) {
    char line[160];
    std::snprintf(line, sizeof line, "  %-9s result %d, span %d..%d, code %d bytes", side, int(result), int(start),
                  int(end), int(codeLength));
    return line;
}

struct FieldName {
    const char* name;
    int32_t offset, size, element;
};

const FieldName kFields[] = {
    {"pixel", 0x0000, 64, 4}, {"x", 0x0040, 4, 4}, {"xmin", 0x0044, 4, 4}, {"X", 0x0048, 4, 4},
    {"y", 0x004C, 4, 4}, {"ymin", 0x0050, 4, 4}, {"Y", 0x0054, 4, 4}, {"z", 0x0058, 4, 4},
    {"zmin", 0x005C, 4, 4}, {"Z", 0x0060, 4, 4}, {"ctl", 0x0064, 32, 4}, {"areaBounds", 0x0084, 16, 4},
    {"rndNext", 0x0094, 2, 2}, {"rndNextP", 0x0096, 2, 2}, {"rndTable", 0x0098, 224, 4},
    {"mapTable", 0x0178, 1024, 1}, {"cosTable", 0x0578, 2048, 2}, {"atanTable", 0x0D78, 2048, 2},
    {"magTable", 0x1578, 2048, 2}, {"reserved", 0x1D78, 6144, 1}, {"cells", 0x3578, 1024, 4},
    {"reserved", 0x3978, 3072, 1}, {"rstSeed", 0x4578, 4, 4}, {"rndSeed", 0x457C, 4, 4},
    {"reserved", 0x4580, 32, 1}, {"inputStride", 0x45A0, 4, 4}, {"outputStride", 0x45A4, 4, 4},
    {"inputPixels", 0x45A8, 4, 4}, {"loop-private", 0x45AC, 20, 4},
};

int32_t ReadElement(const uint8_t* bytes, int32_t offset, int32_t size) {
    if (size == 1) return bytes[offset];
    if (size == 2) return int16_t(bytes[offset] | bytes[offset + 1] << 8);
    int32_t v;
    std::memcpy(&v, bytes + offset, 4);
    return v;
}

// The fields where the two states differ, at most a few.
std::string DescribeStateDifference(const FilterState& reference, const FilterState& module) {
    const auto* a = reinterpret_cast<const uint8_t*>(&reference);
    const auto* b = reinterpret_cast<const uint8_t*>(&module);
    std::string out;
    int32_t shown = 0;
    for (const FieldName& f : kFields) {
        for (int32_t at = f.offset; at < f.offset + f.size && shown < 6; at += f.element) {
            if (std::memcmp(a + at, b + at, size_t(f.element)) == 0) continue;
            char line[160];
            std::snprintf(line, sizeof line, "\n  state     %s[%d] (0x%04x): reference %d, module %d", f.name,
                          int((at - f.offset) / f.element), unsigned(at), int(ReadElement(a, at, f.element)),
                          int(ReadElement(b, at, f.element)));
            out += line;
            ++shown;
        }
    }
    return out;
}

void Report(Tally& tally, const std::string& what, const CaseText& c, const std::string& details) {
    ++tally.mismatches;
    if (tally.mismatches > kMaxReports) return;
    std::string span(c.text, size_t(c.start), size_t(c.end - c.start));
    ADD_FAILURE() << "mismatch (" << what << ") in case " << c.origin << "\n  formula   " << QuoteText(span)
                  << "\n" << details;
}

void CountOps(const Program& program, Tally& tally) {
    for (const Node& node : program.nodes) ++tally.opsSeen[node.op];
}

// Compiles one case on both sides and runs it over the contexts made from
// contextSeeds; reports every difference.
void RunCase(Bench& bench, const CaseText& c, const uint64_t* contextSeeds, int32_t contextCount, Tally& tally,
             bool textAtEnd) {
    ++tally.formulas;
    Program program;
    CompileText(c.text.data(), c.start, c.end, bench.lengths, kCodeBufferSize, &program);
    currentCase = "case " + c.origin + "\nformula " + QuoteText(c.text);
    Outcome module = CompileOnModule(bench, c, textAtEnd);
    std::string compileLines = DescribeCompile("reference", program.result, program.start, program.end,
                                               program.codeLength) +
                               "\n" + DescribeCompile("module", module.result, module.start, module.end,
                                                      module.codeLength);
    if (module.result != program.result || module.start != program.start || module.end != program.end ||
        module.codeLength != program.codeLength) {
        Report(tally, "compile", c, compileLines + "\n  tree      " + DescribeProgram(program));
        return;
    }
    if (program.result == 0) ++tally.compiled;
    else if (program.errorRoutine) ++tally.errors;
    else ++tally.leftOver;
    CountOps(program, tally);
    if (!bench.translated || !bench.documented) {
        Report(tally, bench.translated ? "no executable copy" : "no translation", c, compileLines);
        return;
    }
    for (int32_t k = 0; k < contextCount; ++k) {
        ++tally.runs;
        Random contextRandom{contextSeeds[k]};
        ContextImage image;
        RandomContext(contextRandom, bench.context, &image);
        bool imageAtEnd = (contextSeeds[k] & 1) != 0;
        uint8_t* pixels = Place(bench.imageArea, image.bytes.data(), int32_t(image.bytes.size()), imageAtEnd);
        bench.context->inputPixels = pixels;
        std::memcpy(bench.reference, bench.context, size_t(kHeadSize));

        Evaluation expected = Evaluate(program, bench.reference, InputBounds{pixels, int32_t(image.bytes.size())});
        char seed[64];
        std::snprintf(seed, sizeof seed, "0x%016llx", static_cast<unsigned long long>(contextSeeds[k]));
        currentCase = "case " + c.origin + " context " + seed + "\nformula " + QuoteText(c.text) +
                      "\ncontext " + DescribeContext(*bench.context);
        std::string details = compileLines + "\n  context   " + seed + ": " + DescribeContext(*bench.context) +
                              "\n  tree      " + DescribeProgram(program);
        if (expected.outOfBounds) {
            Report(tally, "reference read outside the image", c, details);
            continue;
        }
        // The translation runs whatever the operands, and keeps every register its caller relies on.
        std::memcpy(bench.module, bench.context, size_t(kHeadSize));
        int32_t kept = 0;
        const int32_t translated = ProbeRoutine(reinterpret_cast<const uint8_t*>(bench.translated), bench.module,
                                                &kept, 1);
        if (kept != 1) Report(tally, "translation changed a register its caller keeps", c, details);
        if (expected.unspecified) {
            ++tally.unspecified;
            continue;
        }
        if (translated != expected.value) {
            Report(tally, "translation value", c,
                   details + "\n  reference value " + std::to_string(expected.value) + "\n  translated      " +
                       std::to_string(translated));
            continue;
        }
        if (std::memcmp(bench.reference, bench.module, size_t(kHeadSize)) != 0) {
            Report(tally, "translation side effects", c,
                   details + DescribeStateDifference(*bench.reference, *bench.module));
            continue;
        }
        // The routine in the code buffer, where it does not trap (not in a 64-bit process, which
        // runs no 32-bit code).
        if (expected.quotientOverflow) {
            ++tally.overflows;
            continue;
        }
#ifndef _WIN64
        std::memcpy(bench.module, bench.context, size_t(kHeadSize));
        const int32_t documented = CallFormula(bench.documented, bench.module);
        if (documented != expected.value) {
            Report(tally, "documented routine value", c,
                   details + "\n  reference value " + std::to_string(expected.value) + "\n  documented      " +
                       std::to_string(documented));
            continue;
        }
        if (std::memcmp(bench.reference, bench.module, size_t(kHeadSize)) != 0) {
            Report(tally, "documented routine side effects", c,
                   details + DescribeStateDifference(*bench.reference, *bench.module));
        }
#endif
    }
}

std::string Hex(uint64_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(v));
    return text;
}

std::string MakeFormula(uint64_t seed, int32_t kind) {
    Random random{seed};
    if (kind == 1) return HeavyFormula(random);
    if (kind == 2) return MalformedFormula(random);
    return RandomFormula(random);
}

// One random case as the regression table writes it.
CaseText RandomCase(uint64_t formulaSeed, int32_t kind, uint64_t contextSeed) {
    CaseText c;
    c.text = MakeFormula(formulaSeed, kind);
    c.start = 0;
    c.end = int32_t(c.text.size());
    c.origin = "{" + Hex(formulaSeed) + ", " + std::to_string(kind) + ", " + Hex(contextSeed) + "}";
    return c;
}

void PrintTally(const char* name, const Tally& t) {
    std::printf("[%s] %d formulas, %d runs: %d compiled, %d left text over, %d compile errors, "
                "%d runs with an unspecified result skipped, %d with an overflowing quotient only translated, "
                "%d mismatches\n",
                name, int(t.formulas), int(t.runs), int(t.compiled), int(t.leftOver), int(t.errors),
                int(t.unspecified), int(t.overflows), int(t.mismatches));
}

// Random formulas of one kind, each over a few random contexts.
Tally RunRandom(uint64_t masterSeed, int32_t kind, int32_t formulas, int32_t contextsEach) {
    Bench& bench = GetBench();
    Tally tally;
    Random master{masterSeed};
    for (int32_t n = 0; n < formulas; ++n) {
        uint64_t formulaSeed = uint64_t(Next32(master)) << 32 | Next32(master);
        uint64_t contextSeeds[4];
        for (int32_t k = 0; k < contextsEach; ++k) contextSeeds[k] = uint64_t(Next32(master)) << 32 | Next32(master);
        CaseText c = RandomCase(formulaSeed, kind, contextSeeds[0]);
        RunCase(bench, c, contextSeeds, contextsEach, tally, (n & 1) != 0);
    }
    return tally;
}

// ---- The reference model against the documented outcomes ---------------

void ExpectUnlessSkipped(int32_t actual, int32_t expected, const char* what) {
    if (expected == kSkip) return;
    EXPECT_EQ(actual, expected) << what;
}

std::string FixedText(const FixedCase& c) {
    return std::string(c.text, c.length >= 0 ? size_t(c.length) : std::strlen(c.text));
}

TEST(ReferenceModel, FixedCasesGiveTheDocumentedOutcomes) {
    static FilterState state;
    const TemplateLengths documented = DocumentedTemplateLengths();
    for (const FixedCase& c : kFixedCases) {
        std::string text = FixedText(c);
        Program program;
        CompileText(text.data(), 0, int32_t(text.size()), documented, kCodeBufferSize, &program);
        ContextImage image;
        FixedContext(c.context, &state, &image);
        state.inputPixels = image.bytes.data();
        Evaluation e = Evaluate(program, &state, InputBounds{image.bytes.data(), int32_t(image.bytes.size())});
        SCOPED_TRACE(QuoteText(text) + " -> " + DescribeProgram(program));
        EXPECT_EQ(program.result, c.result);
        ExpectUnlessSkipped(program.start, c.start, "start");
        ExpectUnlessSkipped(program.end, c.end, "end");
        ExpectUnlessSkipped(program.codeLength, c.codeLength, "code length");
        ExpectUnlessSkipped(e.value, c.value, "value");
        EXPECT_EQ(e.unspecified, 0);
        EXPECT_EQ(e.outOfBounds, 0);
    }
}

// Texts too long to write out: long tokens and code at the buffer's limit.
struct BuiltCase {
    std::string text;
    int32_t result, start, end, codeLength;
};

std::vector<BuiltCase> BuiltCases() {
    std::vector<BuiltCase> cases;
    // A 300-letter name: only 255 characters are kept, so the selection
    // starts 255 before the end of the token.
    cases.push_back({std::string(300, 'a'), 1, 45, 300, 9});
    cases.push_back({std::string(300, 'a') + "+r", 1, 45, 300, 9});
    // A number token longer than 255 characters converts its kept part only:
    // the stray letter after the 255th digit is never looked at.
    cases.push_back({std::string(255, '1') + "a", 0, 256, 256, 19});
    cases.push_back({std::string(254, '1') + "a", 1, 0, 255, 9});
    // 17 + 10 n bytes for r and n times "+1"; 9 more for each "+g".
    std::string full = "r";
    for (int32_t k = 0; k < 203; ++k) full += "+1";
    cases.push_back({full, 0, int32_t(full.size()), int32_t(full.size()), 2047});
    std::string over = "r";
    for (int32_t k = 0; k < 195; ++k) over += "+1";
    for (int32_t k = 0; k < 9; ++k) over += "+g";
    // Only "epilog" does not fit: the code is "error" alone.
    cases.push_back({over, 1, int32_t(over.size()), int32_t(over.size()), 3});
    // Nesting as deep as the text allows: parentheses emit nothing, prefix
    // operators and conditionals do.
    std::string parens = std::string(511, '(') + "r" + std::string(511, ')');
    cases.push_back({parens, 0, 1023, 1023, 17});
    std::string pluses = std::string(1000, '+') + "-r";
    cases.push_back({pluses, 0, 1002, 1002, 21});
    std::string nots = "!~";
    while (nots.size() < 400) nots += "!~";
    nots += "r";
    // 13 bytes a pair: the "!" of the 157th pair from the inside overflows,
    // and the 43 pairs outside it are still emitted after "error".
    cases.push_back({nots, 1, 401, 401, 3 + 43 * 13 + 6});
    // Code that fills the buffer to its last free byte with the documented lengths: 8 + 14 *
    // (117 + 1) + 83 * 4 + (3 + 4 + 5 + 5 + 32) + 6 = 2047; and 8 + 17 * 118 + 3 + 1 + 3 + 4 + 14 + 6.
    std::string fourteen;
    for (int32_t k = 0; k < 14; ++k) fourteen += "d,";
    for (int32_t k = 0; k < 83; ++k) fourteen += "r,";
    fourteen += "mix(r,g,1,2)";
    cases.push_back({fourteen, 0, int32_t(fourteen.size()), int32_t(fourteen.size()), 2047});
    std::string seventeen;
    for (int32_t k = 0; k < 17; ++k) seventeen += "d,";
    seventeen += "r,r/g";
    cases.push_back({seventeen, 0, int32_t(seventeen.size()), int32_t(seventeen.size()), 2045});
    std::string many = "d";
    for (int32_t k = 0; k < 29; ++k) many += "+d";
    // The 17th "d" overflows; the token after it is the "+" at offset 33.
    cases.push_back({many, 1, 33, 34, 14});
    return cases;
}

TEST(ReferenceModel, LongTokensAndTheCodeLimit) {
    const TemplateLengths documented = DocumentedTemplateLengths();
    for (const BuiltCase& c : BuiltCases()) {
        Program program;
        CompileText(c.text.data(), 0, int32_t(c.text.size()), documented, kCodeBufferSize, &program);
        SCOPED_TRACE(QuoteText(c.text.substr(0, 40)) + "...");
        EXPECT_EQ(program.result, c.result);
        EXPECT_EQ(program.start, c.start);
        EXPECT_EQ(program.end, c.end);
        EXPECT_EQ(program.codeLength, c.codeLength);
    }
}

TEST(ReferenceModel, TablesAndGeneratorMatchTheirDocumentedValues) {
    static FilterState state;
    BuildTrigTables(&state);
    EXPECT_EQ(state.cosTable[0], 16384);
    EXPECT_NEAR(state.cosTable[128], 11585, 1);
    EXPECT_NEAR(state.cosTable[255], 100, 1);
    EXPECT_EQ(state.cosTable[256], 0);
    EXPECT_NEAR(state.cosTable[257], -100, 1);
    EXPECT_EQ(state.cosTable[512], -16384);
    EXPECT_EQ(state.cosTable[768], 0);
    EXPECT_EQ(state.cosTable[1023], 16384);
    EXPECT_NEAR(state.atanTable[0], 64, 1);
    EXPECT_NEAR(state.atanTable[255], 16055, 1);
    EXPECT_NEAR(state.atanTable[511], 30386, 1);
    EXPECT_NEAR(state.atanTable[1023], 51472, 1);
    const int32_t magnitudes[][2] = {{0, 32}, {1, 32}, {255, 2033}, {256, 2048}, {512, 7767}, {1023, 27132}};
    for (const auto& m : magnitudes) EXPECT_EQ(state.magTable[m[0]], m[1]) << "magTable[" << m[0] << "]";

    struct MapCase {
        int32_t low, high, index, value;  // ctl(2i), ctl(2i + 1), j, map[j]
    };
    const MapCase maps[] = {
        {255, 0, 77, 77},   {0, 255, 77, 178},  {100, 100, 99, 0},  {100, 100, 100, 255},
        {64, 192, 64, 255}, {64, 192, 65, 254}, {64, 192, 128, 128}, {64, 192, 191, 2},
        {64, 192, 192, 0},  {192, 64, 64, 0},   {192, 64, 65, 1},    {192, 64, 128, 127},
        {192, 64, 191, 253}, {192, 64, 192, 255},
    };
    for (const MapCase& m : maps) {
        uint8_t map[256];
        BuildMapRamp(m.high, m.low, map);
        EXPECT_EQ(map[m.index], m.value) << "map (" << m.low << ", " << m.high << ") at " << m.index;
    }

    // Seeds 0 and 32768 give one sequence, yet the whole seed is recorded.
    SeedGenerator(&state, 32768);
    EXPECT_EQ(state.rndSeed, 32768);
    int32_t table[kRandomTableSize];
    std::memcpy(table, state.rndTable, sizeof table);
    SeedGenerator(&state, 0);
    EXPECT_EQ(std::memcmp(table, state.rndTable, sizeof table), 0);
}

// ---- The module against the documented outcomes and the reference --------

// The documented outcomes, the regression cases and the long built texts.
TEST(Differential, FixedCases) {
    Bench& bench = GetBench();
    ASSERT_EQ(bench.ready, 1) << "the template table could not be read from the resources";
    Tally tally;
    for (const FixedCase& c : kFixedCases) {
        CaseText text{FixedText(c), 0, 0, "fixed " + QuoteText(FixedText(c))};
        text.end = int32_t(text.text.size());
        Outcome module = CompileOnModule(bench, text, true);
        SCOPED_TRACE(text.origin);
        EXPECT_EQ(module.result, c.result);
        ExpectUnlessSkipped(module.start, c.start, "start");
        ExpectUnlessSkipped(module.end, c.end, "end");

        Program program;
        CompileText(text.text.data(), 0, text.end, bench.lengths, kCodeBufferSize, &program);
        EXPECT_EQ(module.codeLength, program.codeLength);
        ASSERT_NE(bench.translated, nullptr);
        ASSERT_NE(bench.documented, nullptr);

        ContextImage image;
        FixedContext(c.context, bench.context, &image);
        uint8_t* pixels = Place(bench.imageArea, image.bytes.data(), int32_t(image.bytes.size()), true);
        bench.context->inputPixels = pixels;
        std::memcpy(bench.reference, bench.context, size_t(kHeadSize));
        Evaluation expected = Evaluate(program, bench.reference, InputBounds{pixels, int32_t(image.bytes.size())});
        currentCase = text.origin;
        // The documented routine and its translation, each from the same context; each keeps
        // the registers its caller relies on (the translation EBX too).
        for (int32_t translated : {0, 1}) {
            SCOPED_TRACE(translated ? "translation" : "documented routine");
            if (!translated && expected.quotientOverflow) continue;  // the documented routine traps
            if (!translated && kWide) continue;  // no 32-bit code runs in a 64-bit process
            std::memcpy(bench.module, bench.context, size_t(kHeadSize));
            const uint8_t* routine =
                translated ? reinterpret_cast<const uint8_t*>(bench.translated) : bench.documented;
            int32_t kept = 0;
            int32_t value = ProbeRoutine(routine, bench.module, &kept, translated);
            EXPECT_EQ(kept, 1) << "a register its caller relies on changed";
            ExpectUnlessSkipped(value, c.value, "value");
            EXPECT_EQ(value, expected.value);
            EXPECT_EQ(std::memcmp(bench.reference, bench.module, size_t(kHeadSize)), 0)
                << DescribeStateDifference(*bench.reference, *bench.module);
        }
    }
    for (const RegressionCase& r : kRegressionCases) {
        CaseText c = RandomCase(r.formulaSeed, r.formulaKind, r.contextSeed);
        RunCase(bench, c, &r.contextSeed, 1, tally, true);
    }
    EXPECT_EQ(tally.mismatches, 0);
    for (const BuiltCase& c : BuiltCases()) {
        CaseText text{c.text, 0, int32_t(c.text.size()), "built " + QuoteText(c.text.substr(0, 40))};
        Outcome module = CompileOnModule(bench, text, true);
        SCOPED_TRACE(text.origin);
        EXPECT_EQ(module.result, c.result);
        // Then everything, the value over a random context included.
        const uint64_t contextSeed = 0xB0117ull;
        RunCase(bench, text, &contextSeed, 1, tally, true);
    }
    EXPECT_EQ(tally.mismatches, 0);
}

TEST(Differential, UnspecifiedResultsStillReturn) {
    Bench& bench = GetBench();
    ASSERT_EQ(bench.ready, 1);
    for (const char* text : kUnspecifiedFormulas) {
        CaseText c{text, 0, int32_t(std::strlen(text)), std::string("unspecified ") + QuoteText(text)};
        SCOPED_TRACE(c.origin);
        Program program;
        CompileText(text, 0, c.end, bench.lengths, kCodeBufferSize, &program);
        ContextImage image;
        FixedContext(CtxStandard, bench.context, &image);
        bench.context->inputPixels = image.bytes.data();
        std::memcpy(bench.reference, bench.context, size_t(kHeadSize));
        EXPECT_EQ(Evaluate(program, bench.reference, InputBounds{image.bytes.data(), 80}).unspecified, 1);
        ASSERT_EQ(CompileOnModule(bench, c, true).result, 0);
        ASSERT_NE(bench.translated, nullptr);
        std::memcpy(bench.module, bench.context, size_t(kHeadSize));
        currentCase = c.origin;
        int32_t kept = 0;
        // The translation, which is what runs: a processor trap here ends the
        // process with the case printed. (The documented routine may trap.)
        ProbeRoutine(reinterpret_cast<const uint8_t*>(bench.translated), bench.module, &kept, 1);
        EXPECT_EQ(kept, 1);
    }
}

TEST(Differential, RandomWellFormedFormulas) {
    ASSERT_EQ(GetBench().ready, 1);
    Tally tally = RunRandom(0xC0FFEE1234ull, 0, 24000, 3);
    PrintTally("well-formed", tally);
    EXPECT_EQ(tally.mismatches, 0);
    // The generator reaches every template of the language.
    for (int32_t op = OpNumber; op < OpCount; ++op) {
        if (op == OpComma) continue;  // the sequence node carries the "," of the code
        EXPECT_GT(tally.opsSeen[op], 0) << "no formula used " << kOpNames[op];
    }
}

TEST(Differential, RandomCostlyFormulas) {
    ASSERT_EQ(GetBench().ready, 1);
    Tally tally = RunRandom(0xBADC0DE5ull, 1, 2000, 2);
    PrintTally("costly", tally);
    EXPECT_EQ(tally.mismatches, 0);
    EXPECT_GT(tally.errors, 0) << "no costly formula overflowed the code buffer";
    EXPECT_GT(tally.compiled, 0) << "every costly formula overflowed the code buffer";
}

TEST(Differential, RandomMalformedFormulas) {
    ASSERT_EQ(GetBench().ready, 1);
    Tally tally = RunRandom(0x5EED0BADull, 2, 16000, 1);
    PrintTally("malformed", tally);
    EXPECT_EQ(tally.mismatches, 0);
}

// "d", "m" and "M" over areas far larger than any image: defined while the
// smaller magnitude stays below 2^21, and never a trap beyond.
TEST(Differential, PolarVariablesOnHugeAreas) {
    Bench& bench = GetBench();
    ASSERT_EQ(bench.ready, 1);
    const char* const texts[] = {"d", "m", "M", "d + m * 3 - M"};
    Random random{0x4EA9E5ull};
    int32_t compared = 0;
    for (const char* text : texts) {
        CaseText c{text, 0, int32_t(std::strlen(text)), std::string("huge area ") + QuoteText(text)};
        Program program;
        CompileText(text, 0, c.end, bench.lengths, kCodeBufferSize, &program);
        ASSERT_EQ(CompileOnModule(bench, c, true).result, 0);
        ASSERT_NE(bench.translated, nullptr);
        ASSERT_NE(bench.documented, nullptr);
        for (int32_t n = 0; n < 500; ++n) {
            ContextImage image;
            FixedContext(Chance(random, 80) ? CtxStandard : CtxNoTables, bench.context, &image);
            FilterState& st = *bench.context;
            st.X = Chance(random, 50) ? Range(random, 1, 1 << 24) : Range(random, 1, 40);
            st.Y = Chance(random, 50) ? Range(random, 1, 1 << 24) : Range(random, 1, 40);
            if (Chance(random, 10)) st.X = INT32_MAX - Range(random, 0, 3);
            st.x = Range(random, 0, st.X - 1);
            st.y = Range(random, 0, st.Y - 1);
            std::memcpy(bench.reference, bench.context, size_t(kHeadSize));
            std::memcpy(bench.module, bench.context, size_t(kHeadSize));
            Evaluation expected = Evaluate(program, bench.reference, InputBounds{});
            currentCase = c.origin + " X " + std::to_string(st.X) + " Y " + std::to_string(st.Y);
            int32_t value = bench.translated(bench.module);
            if (expected.unspecified) continue;
            ++compared;
            EXPECT_EQ(value, expected.value) << currentCase << " at " << st.x << ", " << st.y;
#ifndef _WIN64
            std::memcpy(bench.module, bench.context, size_t(kHeadSize));
            EXPECT_EQ(CallFormula(bench.documented, bench.module), expected.value)
                << "documented routine, " << currentCase << " at " << st.x << ", " << st.y;
#endif
        }
    }
    EXPECT_GT(compared, 1000);
}

// Spans that do not start at the beginning of the text, with bytes before
// and after them that the compiler must not look at.
TEST(Differential, SpansInsideLargerTexts) {
    Bench& bench = GetBench();
    ASSERT_EQ(bench.ready, 1);
    Tally tally;
    Random master{0x0FF5E7ull};
    for (int32_t n = 0; n < 3000; ++n) {
        uint64_t formulaSeed = uint64_t(Next32(master)) << 32 | Next32(master);
        uint64_t contextSeed = uint64_t(Next32(master)) << 32 | Next32(master);
        int32_t kind = Range(master, 0, 2);
        CaseText c = RandomCase(formulaSeed, kind, contextSeed);
        std::string before(size_t(Range(master, 1, 30)), char(Range(master, 33, 126)));
        std::string after(size_t(Range(master, 1, 30)), char(Range(master, 33, 126)));
        if (Chance(master, 30)) after[0] = '\0';
        c.text = before + c.text + after;
        c.start = int32_t(before.size());
        c.end = int32_t(c.text.size() - after.size());
        c.origin += " within " + std::to_string(before.size()) + " + " + std::to_string(after.size()) + " bytes";
        RunCase(bench, c, &contextSeed, 1, tally, (n & 1) != 0);
    }
    PrintTally("spans", tally);
    EXPECT_EQ(tally.mismatches, 0);
}

// Constant right operands, which the translation computes without the
// template (division and remainder by multiplying and shifting): every
// divisor kind against dividends over the whole range, -2147483648 included.
TEST(Differential, ConstantRightOperands) {
    Bench& bench = GetBench();
    ASSERT_EQ(bench.ready, 1);
    const char* const divisors[] = {"0", "1", "2", "3", "4", "5", "7", "10", "16", "100", "255", "256", "641",
                                    "1000", "65536", "6700417", "1073741824", "2147483647", "2147483648",
                                    "4294967295", "4294967294", "4294967293", "4294967040", "4294966296",
                                    "2147483649", "3221225472", "0x55555555", "0xAAAAAAAB"};
    const char* const dividends[] = {"x", "0 - x", "x * 99991 - y * 31337", "x - 2147483647 - 1", "y - y - 2147483647 - 1",
                                     "2147483647 - x", "(x - 3) * 1073741823 + y", "c * 3 + y"};
    const char* const operators[] = {"/", "%", "*", "+", "-", "&", "|", "^", "<<", ">>", "==", "!=", "<", "<=", ">",
                                     ">="};
    Tally tally;
    uint64_t contextSeeds[8];
    Random master{0xD1715E5ull};
    for (uint64_t& seed : contextSeeds) seed = uint64_t(Next32(master)) << 32 | Next32(master);
    for (const char* op : operators) {
        for (const char* divisor : divisors) {
            for (const char* dividend : dividends) {
                std::string text = std::string("(") + dividend + ") " + op + " " + divisor;
                CaseText c{text, 0, int32_t(text.size()), "constant " + QuoteText(text)};
                RunCase(bench, c, contextSeeds, 8, tally, true);
                // The same with the left operand held in EBX (what "put" gives back), within a sum.
                text = std::string("put(") + dividend + ", 300) " + op + " " + divisor + " + r";
                c = CaseText{text, 0, int32_t(text.size()), "constant " + QuoteText(text)};
                RunCase(bench, c, contextSeeds, 8, tally, true);
            }
        }
    }
    PrintTally("constants", tally);
    EXPECT_EQ(tally.mismatches, 0);
    EXPECT_GT(tally.overflows, 0) << "no case divided -2147483648 by -1";
}

// ---- Row routines: all planes of a row in one call ------------------------

// Light formulas, so that the row routines also keep their loop in registers.
const char* const kLightFormulas[] = {
    "c", "c * 3 / 4 + 32", "c > 128 ? 255 - c : c * 2", "map(0, c)", "x", "x * 7 - y", "z * 80 + c / 3",
    "r + g - b", "a", "255 - c", "c - 300", "c << 1", "xmin + ymin - zmin + z", "c, 400", "-c", "i - u + v",
    "d + m", "(x & 15) * 16", "c / 0", "c % 7 + x % 5", "src(x + 1, y, z)", "cnv(0, 1, 0, 1, 4, 1, 0, 1, 0, 8)",
    "cnv(1, 2, 1, 2, 4, 2, 1, 2, 1, 16)", "cnv(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 9, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF)",
    "cnv(1, 1, 1, 1, 1, 1, 1, 1, 1, 0)", "cnv(3, 0, 0xFFFFFFFB, 7, 100000, 2, 1, 0, 0x80000000, 0xFFFFFFF9)",
    "cnv(0, 0, 0, 0, 1, 0, 0, 0, 0, 1) + cnv(2147483647, 8, 1, 1, 1, 1, 1, 1, 2, 3) * x",
    "32 + c * 3", "200 < c", "7 - x", "3 * r & 255 ^ g", "100 >= c ? 1 : 2 - c", "-2147483648 - c", "x <= 3 == y",
    // Reads that the facts of their operands free of tests, and their near misses.
    "src(X - 1 - x, y, z)", "src(x, Y - 1 - y, 2)", "src(X - 1, 0, 0)", "src(0, Y - 1, z)", "src(X - 1 - x, y, 3)",
    "src(X - x, y, z)", "src(X + 4294967295 - x, y, 1)", "src(x - 2147483648 - 2147483648, y, z)", "src(0 - x, y, z)",
    "src(x - 1, Y - 1 - y, z)", "src(X - 1 - x, y + 1, z)", "src(X * 2 - 1 - x - X, y, z)", "src(x, y, Z - 1)",
    "src(X - 1 - x, Y - y, 0)", "src(x * 2147483649, y, z)", "src(X - 1, y, z)", "src(0, y, 1)",
    "src(X - 1 - x, y, z) + cnv(1, 2, 1, 2, 4, 2, 1, 2, 1, 16)", "src(x, y + 0, 2) - x", "map(3, c)", "map(4, c)", "map(0 - 1, c)",
    "map(2147483648, c)", "map(2, c * 2)", "map(1, 255 - c)", "map(2, c - 1)", "map(1 + 1, c / 2)", "map(z, c)",
    // Values whose interval the translation follows, inside 0..255 or not.
    "c * 3 / 2", "c / 2 + 128", "(c & 127) + 128", "c >> 1 | 0", "min(c, 300) - 1", "max(c, 0 - 5)",
    "c * 2147483647", "c * 16843009 / 16843009", "-c + 255", "c ? 300 : 2", "(x < X) * 255", "c + 2147483647 + 2",
    "c >> 0", "c >> 33", "(c - 256) >> 24", "c & 0 - 1", "y * 0 + 255", "256 - c",
    // Quotients of values known to be 0 or more, and of values that may be negative.
    "c / 7", "c / 3 + x / 5", "c * 8421504 / 2147483647", "(x + 2147483000) / 1000000007", "c * 8421504 / 65536",
    "(x + 2147483600) / 16", "(x + 2147483600) % 10", "c % 7 * 40", "(c - 1) / 7", "(c - 128) / 4",
    "c * 16843009 / 13", "(c << 23) / 3", "c / 4294967295", "c / 2147483648", "c % 4294967289",
    // x folded into the operator of the value under it.
    "x + x", "c - x", "x - x - x", "(c + 1) ^ x", "c & x | x", "255 - x - x", "X - 1 - x + c", "c * 2 - x",
    // Sums of weights of 0 or more that stay below 2^31 (divided without rounding), and sums that may not.
    "cnv(1, 2, 1, 2, 8421488, 2, 1, 2, 1, 16)", "cnv(1, 2, 1, 2, 8421504, 2, 1, 2, 1, 16)",
    "cnv(1, 2, 1, 2, 4, 2, 1, 2, 0xFFFFFFFF, 16)", "cnv(1, 1, 1, 1, 1, 1, 1, 1, 1, 9)",
    "cnv(0, 0, 0, 0, 8421504, 0, 0, 0, 1, 7)", "cnv(0, 0, 0, 0, 8421505, 0, 0, 0, 0, 7)",
    "cnv(8, 16, 2, 4, 1, 8, 16, 2, 4, 64)", "cnv(0x40000000, 8, 2, 4, 1, 8, 16, 2, 0x80000000, 64)",
};

std::string RowFormula(Random& random, int32_t style) {
    if (style == 0) return kLightFormulas[Range(random, 0, int32_t(std::size(kLightFormulas)) - 1)];
    if (style == 1) return RandomFormula(random, Range(random, 1, 24));
    if (Chance(random, 10)) return MalformedFormula(random);
    if (Chance(random, 5)) return HeavyFormula(random);
    return RandomFormula(random);
}

bool UsesReseed(const Program& program) {
    if (program.errorRoutine) return false;
    for (const Node& node : program.nodes)
        if (node.op == Op_rst) return true;
    return false;
}

// Rows of 3 and 4 planes through the row routine and through the routines
// of each plane, against the reference model of the pixel loop: the output
// bytes and the whole evaluation context afterwards. Four formulas are
// compiled and installed as CompileAll does; with "rst" among a row's
// planes there is no row routine and the per-plane path runs.
TEST(Differential, RowRoutinesOfThreeAndFourPlanes) {
    Bench& bench = GetBench();
    ASSERT_EQ(bench.ready, 1);
    static EmittedCode emitted[kFormulaCount];
    const EmittedCode* records[kFormulaCount] = {&emitted[0], &emitted[1], &emitted[2], &emitted[3]};
    FilterState* module = bench.module;
    FilterState* reference = bench.reference;
    FilterState* context = bench.context;
    constexpr int32_t kMargin = 16;
    constexpr uint8_t kSentinel = 0xA5;
    Random master{0x0ED5A11ull};
    currentState = module;  // the loop reseeds the current state
    int32_t compared = 0, rowRoutines = 0, inPlace = 0, reseeding = 0, unspecified = 0, mismatches = 0;
    for (int32_t n = 0; n < 4000 && mismatches < kMaxReports; ++n) {
        const int32_t planes = 3 + (n & 1);
        const int32_t style = Range(master, 0, 3);
        std::string texts[kFormulaCount];
        Program programs[kFormulaCount];
        bool reseeds = false;
        std::string describe;
        for (int32_t p = 0; p < kFormulaCount; ++p) {
            texts[p] = RowFormula(master, Chance(master, 80) ? style : 2);
            CompileText(texts[p].data(), 0, int32_t(texts[p].size()), bench.lengths, kCodeBufferSize, &programs[p]);
            int32_t start = 0, end = int32_t(texts[p].size()), capacity = kCodeBufferSize;
            CompileAndRecord(moduleInstance, texts[p].c_str(), &start, &end, module->codeBuffer[p], &capacity, &emitted[p]);
            module->codeLength[p] = capacity;
            ASSERT_EQ(capacity, programs[p].codeLength) << QuoteText(texts[p]);
            if (p < planes) reseeds = reseeds || UsesReseed(programs[p]);
            describe += "\n  plane " + std::to_string(p) + "   " + QuoteText(texts[p]);
        }
        ASSERT_EQ(InstallTranslations(module, records), kCodeMemoryDone);

        ContextImage image;
        do RandomContext(master, context, &image);
        while (context->Z != planes);
        const int32_t width = context->X, rowBytes = width * planes;
        const bool overInput = Chance(master, 15);
        const bool imageAtEnd = Chance(master, 50);
        const int32_t imageSize = int32_t(image.bytes.size());
        const size_t rowAt = size_t(context->y) * size_t(image.stride);
        currentCase = "row case " + std::to_string(n) + describe + "\ncontext " + DescribeContext(*context);
        SCOPED_TRACE(currentCase);

        // The reference, over its own copy of the image.
        std::vector<uint8_t> referenceImage = image.bytes;
        std::vector<uint8_t> expected(size_t(rowBytes + 2 * kMargin), kSentinel);
        std::memcpy(reference, context, size_t(kHeadSize));
        reference->inputPixels = referenceImage.data();
        uint8_t* referenceOut = overInput ? referenceImage.data() + rowAt : expected.data() + kMargin;
        Evaluation flags = RunRowModel(programs, reference, referenceImage.data() + rowAt, referenceOut,
                                       InputBounds{referenceImage.data(), imageSize});
        ASSERT_EQ(flags.outOfBounds, 0) << "the reference read outside the image";

        // The module's two paths, each from the context over a fresh copy of the image.
        std::vector<uint8_t> outputs[2], images[2];
        FilterState after[2];
        for (int32_t path = 0; path < 2; ++path) {
            uint8_t* pixels = Place(bench.imageArea, image.bytes.data(), imageSize, imageAtEnd);
            std::memcpy(module, context, size_t(kHeadSize));
            module->inputPixels = pixels;
            PlanePlan plan = PlanPlanes(module);
            if (path == 0) {
                EXPECT_EQ(plan.row != nullptr, !reseeds) << "a row routine exactly where no plane reseeds";
                rowRoutines += plan.row != nullptr;
            }
            if (path == 1) plan.row = nullptr;
            outputs[path].assign(size_t(rowBytes + 2 * kMargin), kSentinel);
            uint8_t* out = overInput ? pixels + rowAt : outputs[path].data() + kMargin;
            RunRow(module, plan, pixels + rowAt, out, width);
            images[path].assign(pixels, pixels + imageSize);
            module->inputPixels = referenceImage.data();  // for the comparison of the heads
            std::memcpy(&after[path], module, size_t(kHeadSize));
        }
        inPlace += overInput;
        reseeding += reseeds;
        const bool samePaths = outputs[0] == outputs[1] && images[0] == images[1] &&
                               std::memcmp(&after[0], &after[1], size_t(kHeadSize)) == 0;
        EXPECT_TRUE(samePaths) << "the row routine and the per-plane routines differ"
                               << DescribeStateDifference(after[1], after[0]);
        mismatches += !samePaths;
        if (flags.unspecified) {
            ++unspecified;
            continue;
        }
        ++compared;
        const bool sameAsReference = outputs[0] == expected && images[0] == referenceImage &&
                                     std::memcmp(reference, &after[0], size_t(kHeadSize)) == 0;
        EXPECT_TRUE(sameAsReference) << "the row differs from the reference"
                                     << DescribeStateDifference(*reference, after[0]);
        mismatches += !sameAsReference;
    }
    currentState = nullptr;
    std::printf("[rows] %d compared with the reference, %d through a row routine, %d over their input, %d with rst, "
                "%d with an unspecified value, %d mismatches\n",
                int(compared), int(rowRoutines), int(inPlace), int(reseeding), int(unspecified), int(mismatches));
    EXPECT_GT(compared, 3000);
    EXPECT_GT(rowRoutines, 3000);
    EXPECT_GT(reseeding, 0);
}

// The templates that run as translation forms of their own, with operands at
// the edges: -2147483648, -1, 0, the largest values, and places outside the
// area. Each call stands alone and in a sum (its result then held in a
// register), over contexts with the generator anywhere in its table.
TEST(Differential, TranslationFormsOnEdgeOperands) {
    Bench& bench = GetBench();
    ASSERT_EQ(bench.ready, 1);
    struct Shape {
        const char* name;
        std::vector<std::vector<const char*>> operands;  // the choices for each argument
    };
    const std::vector<const char*> anything = {"0", "1", "4294967295", "2147483648", "2147483647", "255",
                                               "256", "c", "0 - c", "x - 3"};
    const std::vector<const char*> columns = {"x", "0 - 1", "X", "X - 1", "X + 7", "2147483648", "2147483647",
                                              "x - 40", "0"};
    const std::vector<const char*> rows = {"y", "0 - 1", "Y", "Y - 1", "Y + 3", "2147483648", "2147483647", "0"};
    const std::vector<const char*> planes = {"z", "0", "Z", "Z - 1", "0 - 1", "2147483648", "4"};
    const std::vector<const char*> weights = {"1", "0 - 1", "2147483648", "2147483647", "c"};
    const std::vector<const char*> divisors = {"0", "1", "4294967295", "16", "9", "2147483648", "0 - 16"};
    const Shape shapes[] = {
        {"rnd", {anything, anything}},
        {"src", {columns, rows, planes}},
        {"map", {{"0", "3", "4", "0 - 1", "2147483648", "2"}, anything}},
        {"cnv", {weights, weights, weights, weights, weights, weights, weights, weights, weights, divisors}},
    };
    Tally tally;
    uint64_t contextSeeds[6];
    Random master{0xED6E5ull};
    for (uint64_t& seed : contextSeeds) seed = uint64_t(Next32(master)) << 32 | Next32(master);
    for (const Shape& shape : shapes) {
        // Every combination where there are few; a few hundred drawn where there are many.
        int64_t combinations = 1;
        for (const auto& choices : shape.operands) combinations *= int64_t(choices.size());
        const int64_t count = combinations < 600 ? combinations : 600;
        for (int64_t n = 0; n < count; ++n) {
            std::string call = std::string(shape.name) + "(";
            int64_t rest = n;
            for (size_t k = 0; k < shape.operands.size(); ++k) {
                const auto& choices = shape.operands[k];
                const size_t pick = combinations < 600 ? size_t(rest % int64_t(choices.size()))
                                                       : size_t(Range(master, 0, int32_t(choices.size()) - 1));
                rest /= int64_t(choices.size());
                call += (k ? ", " : "") + std::string(choices[pick]);
            }
            call += ")";
            for (const std::string& text : {call, "r + " + call + " * 3"}) {
                CaseText c{text, 0, int32_t(text.size()), "edge " + QuoteText(text)};
                RunCase(bench, c, contextSeeds, 6, tally, true);
            }
        }
    }
    PrintTally("edges", tally);
    EXPECT_EQ(tally.mismatches, 0);
    EXPECT_EQ(tally.errors + tally.leftOver, 0) << "an edge case that does not compile";
}

TEST(Differential, TemplateTableHasEveryTemplateAtItsDocumentedLength) {
    Bench& bench = GetBench();
    ASSERT_EQ(bench.ready, 1);
    const TemplateLengths documented = DocumentedTemplateLengths();
    std::string differing;
    for (int32_t op = 0; op < OpCount; ++op) {
        EXPECT_GE(bench.lengths.length[op], 0) << "the template table lacks " << kOpNames[op];
        if (bench.lengths.length[op] != documented.length[op]) {
            differing += std::string(" ") + kOpNames[op] + " " + std::to_string(documented.length[op]) + "->" +
                         std::to_string(bench.lengths.length[op]);
        }
    }
    EXPECT_EQ(differing, "") << "templates whose length differs from the documented one";
}

}  // namespace
