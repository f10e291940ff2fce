// Test-side routine builder: finds templates in the executable's OPER resource, strings them
// into a code buffer and calls the result through a small thunk.
#include "resources/resource_ids.h"
#include "tests/compiler/template_harness.h"

#include <windows.h>

#include <cstddef>
#include <cstring>

#include "compiler/translation.h"
#include "platform/platform.h"

extern "C" {
int32_t HarnessCall(const void* code, void* state);
uint32_t harnessEntryEsp;   // ESP at the routine's first instruction (its return address)
uint32_t harnessExitEsp;    // ESP where Evaluate's end found the operand stack
uint32_t harnessRegsKept;   // 1 when EBP, ESI and EDI came back unchanged
}

// Saves every callee-saved register itself, so that a faulty routine cannot harm the caller;
// loads EBP, ESI and EDI with marks and checks that the routine gave them back.
asm(R"(
        .intel_syntax noprefix
        .text
        .globl _HarnessCall
_HarnessCall:
        push ebp
        push ebx
        push esi
        push edi
        mov eax, [esp+20]
        push dword ptr [esp+24]
        lea ecx, [esp-4]
        mov dword ptr [_harnessEntryEsp], ecx
        mov ebp, 0x0EB90EB9
        mov esi, 0x05150515
        mov edi, 0x0ED10ED1
        call eax
        add esp, 4
        xor ecx, ecx
        cmp ebp, 0x0EB90EB9
        jne 1f
        cmp esi, 0x05150515
        jne 1f
        cmp edi, 0x0ED10ED1
        jne 1f
        inc ecx
1:      mov dword ptr [_harnessRegsKept], ecx
        pop edi
        pop esi
        pop ebx
        pop ebp
        ret
        .att_syntax prefix
)");

namespace {

constexpr int32_t kEntryHead = 10;      // name field and length
constexpr int32_t kEvaluateSlot = 3;
constexpr int32_t kPrologPushes = 4;    // EBP, ESI, EDI, ESP
constexpr int32_t kSlotSize = 4096;     // code memory for one routine of a code buffer
constexpr int32_t kTranslatedSlot = kFormulaCount;
constexpr int32_t kCodeMemorySize = kFormulaCount * kSlotSize + kTranslationCapacity;

// Code memory of the harness: a region per code buffer and one for a
// translation, made writable for each copy and executable again after it.
uint8_t* codeMemory = nullptr;

// Copies code into the slot's region; returns where it runs, or null.
const uint8_t* Install(int32_t slot, const uint8_t* code, int32_t length) {
    if (!codeMemory && AllocateCodeMemory(kCodeMemorySize, &codeMemory) != kCodeMemoryDone) codeMemory = nullptr;
    const int32_t room = slot == kTranslatedSlot ? kTranslationCapacity : kSlotSize;
    if (!codeMemory || length > room || MakeCodeWritable(codeMemory, kCodeMemorySize) != kCodeMemoryDone)
        return nullptr;
    uint8_t* at = codeMemory + slot * kSlotSize;
    std::memcpy(at, code, size_t(length));
    return MakeCodeExecutable(codeMemory, kCodeMemorySize) == kCodeMemoryDone ? at : nullptr;
}

// Harness end of Evaluate: EAX := the top value, note ESP, return to the thunk's frame.
constexpr uint8_t kCheckedEnd[] = {
    0x8B, 0x04, 0x24,                    // mov eax, [esp]
    0x89, 0x25, 0, 0, 0, 0,              // mov [harnessExitEsp], esp
    0x8B, 0x25, 0, 0, 0, 0,              // mov esp, [harnessEntryEsp]
    0xC3,                                // ret
};

void PutAddress(uint8_t* at, const void* address) {
    uint32_t value = uint32_t(reinterpret_cast<uintptr_t>(address));
    std::memcpy(at, &value, 4);
}

bool Append(uint8_t* code, int32_t* length, const uint8_t* bytes, int32_t count) {
    if (count > kCodeBufferSize - *length) return false;
    std::memcpy(code + *length, bytes, size_t(count));
    *length += count;
    return true;
}

// Writes the pieces after what code already holds; false on an unknown name or overflow.
// With `emitted`, records each template as the compiler does.
bool AppendPieces(uint8_t* code, int32_t* length, const std::vector<Piece>& pieces,
                  EmittedCode* emitted = nullptr) {
    for (const Piece& piece : pieces) {
        int32_t count = 0;
        const uint8_t* bytes = TemplateCode(piece.name ? piece.name : "number", &count);
        if (emitted && bytes && emitted->count < kCodeBufferSize) {
            emitted->operOffset[emitted->count] = uint16_t(bytes - OperTable());
            emitted->codeOffset[emitted->count++] = uint16_t(*length);
        }
        if (!bytes || !Append(code, length, bytes, count)) return false;
        if (!piece.name && !Append(code, length, reinterpret_cast<const uint8_t*>(&piece.value), 4))
            return false;
    }
    return true;
}

}  // namespace

const uint8_t* OperTable() {
    HMODULE self = GetModuleHandleA(nullptr);
    HRSRC info = FindResourceA(self, MAKEINTRESOURCEA(IDR_TABLES), "OPER");
    if (!info) return nullptr;
    HGLOBAL handle = LoadResource(self, info);
    return handle ? static_cast<const uint8_t*>(LockResource(handle)) : nullptr;
}

const uint8_t* TemplateCode(const char* name, int32_t* length) {
    *length = 0;
    const uint8_t* entry = OperTable();
    if (!entry || std::strlen(name) >= 8) return nullptr;
    for (; entry[0] != 0; entry += kEntryHead + *length) {
        int16_t size = 0;
        std::memcpy(&size, entry + 8, 2);
        *length = size;
        if (std::strncmp(reinterpret_cast<const char*>(entry), name, 8) == 0) return entry + kEntryHead;
    }
    *length = 0;
    return nullptr;
}

FilterState* HarnessState() {
    static FilterState* state = nullptr;
    if (!state) state = static_cast<FilterState*>(NewPtr(int32_t(sizeof(FilterState))));
    return state;
}

void ResetState(FilterState* state) {
    std::memset(state, 0, offsetof(FilterState, codeBuffer));
}

int32_t BuildRoutine(FilterState* state, int32_t slot, const std::vector<Piece>& pieces) {
    if (slot < 0 || slot >= kFormulaCount) return -1;
    uint8_t* code = state->codeBuffer[slot];
    int32_t length = 0;
    if (!AppendPieces(code, &length, pieces)) return -1;
    if (length <= 0 || !Install(slot, code, length)) return -1;
    return length;
}

int32_t CallRoutine(FilterState* state, int32_t slot) {
    return HarnessCall(codeMemory + slot * kSlotSize, state);
}

bool CalleeRegistersKept() {
    return harnessRegsKept == 1;
}

int32_t Evaluate(FilterState* state, const std::vector<Piece>& pieces, int32_t* depth) {
    if (depth) *depth = -1000;
    uint8_t* code = state->codeBuffer[kEvaluateSlot];
    int32_t length = 0;
    uint8_t end[sizeof(kCheckedEnd)];
    std::memcpy(end, kCheckedEnd, sizeof end);
    PutAddress(end + 5, &harnessExitEsp);
    PutAddress(end + 11, &harnessEntryEsp);
    if (!AppendPieces(code, &length, {"prolog"}) || !AppendPieces(code, &length, pieces) ||
        !Append(code, &length, end, int32_t(sizeof end)))
        return 0;
    const uint8_t* routine = Install(kEvaluateSlot, code, length);
    if (!routine) return 0;
    int32_t value = HarnessCall(routine, state);
    // "prolog" leaves ESP kPrologPushes words below the return address.
    uint32_t frame = harnessEntryEsp - 4 * kPrologPushes;
    if (depth) *depth = int32_t(frame - harnessExitEsp) / 4;
    return value;
}

int32_t EvaluateTranslated(FilterState* state, const std::vector<Piece>& pieces, bool* translated) {
    *translated = false;
    static uint8_t code[kCodeBufferSize];
    static EmittedCode emitted;
    static uint8_t translation[kTranslationCapacity];
    emitted.count = 0;
    int32_t length = 0;
    if (!AppendPieces(code, &length, {"prolog"}, &emitted) || !AppendPieces(code, &length, pieces, &emitted) ||
        !AppendPieces(code, &length, {"epilog"}, &emitted))
        return 0;
    int32_t size = TranslateRoutine(&emitted, code, translation, kTranslationCapacity);
    const uint8_t* routine = size > 0 ? Install(kTranslatedSlot, translation, size) : nullptr;
    if (!routine) return 0;
    *translated = true;
    return HarnessCall(routine, state);
}
