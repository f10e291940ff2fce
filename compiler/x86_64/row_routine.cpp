// The 64-bit row routine: void (state, in, out, width) under the Win64
// convention (RCX, RDX, R8, R9). The loop keeps its cursor, output minus
// input and the input's end in R13, R14 and R15, which no form uses, so a
// body never reaches for a stack slot; x lives in a callee-saved register
// that no plane's forms use, where one is free, else in the field x; the
// others of RBX, RSI and RBP that no form uses keep the values that plane 0
// computes for the planes that begin alike. Where plane 0 has a constant
// "cnv" and no form uses them, they and R12 keep its steps instead.
#include "compiler/x86_32/row_routine.h"

#include <iterator>

#include "compiler/form_facts.h"
#include "compiler/stored_oper.h"
#include "compiler/x86_32/constant_convolution.h"
#include "compiler/x86_32/forms.h"
#include "compiler/x86_64/emit.h"
#include "records/state_offsets.h"

namespace x86_32 {

namespace {

using namespace x86_64;

constexpr int32_t kCursor = kR13, kDelta = kR14, kEnd = kR15;
constexpr int32_t kRowRegisters[] = {kRbp, kRsi, kRbx, kRdi, kR12, kCursor, kDelta, kEnd};  // pushed in this order

bool HasConstantConvolution(const EmittedCode* emitted) {
    for (int32_t i = 1; emitted && i < emitted->count; ++i)
        if (IsConstantConvolution(emitted, i)) return true;
    return false;
}

// x itself in the formula: the forms that read the field x ("d", "m", "cnv")
// gain nothing from a register of it, which then keeps a value instead.
bool UsesX(const EmittedCode* emitted) {
    for (int32_t i = 1; i < emitted->count; ++i)
        if (FormAt(emitted->operOffset[i]) == Form_x) return true;
    return false;
}

}  // namespace

void LoadInputCursor(Output* o, const RowLayout& /*row*/, int32_t /*stackDepth*/, int32_t to) {
    x86_64::Mov64(o, to, kCursor);
}

void LoadInputByte(Output* o, const RowLayout& /*row*/, int32_t /*stackDepth*/, int32_t k) {
    x86_64::LoadByte(o, kRax, kCursor, -1, int8_t(k));
}

void LoadCursorByte(Output* o, const RowLayout& /*row*/, int32_t /*stackDepth*/, int32_t plane) {
    x86_64::SignExtend(o, kRax, kRax);
    x86_64::LoadByte(o, kRax, kCursor, kRax, int8_t(plane));  // movzx eax, byte [r13 + rax + plane]
}

void LoadImageByte(Output* o, int32_t plane) {
    x86_64::SignExtend(o, kRax, kRax);
    x86_64::Rex(o, true, kRax, 0, kRdi);
    AluLoad(o, Alu::add, kRax, {kRdi, S_inputPixels});  // add rax, [rdi + inputPixels]
    x86_64::LoadByte(o, kRax, kRax, -1, int8_t(plane));
}

void StoreOutputByte(Output* o, const RowLayout& /*row*/, int32_t plane) {
    x86_64::StoreByte(o, kCursor, kDelta, int8_t(plane), kRax);  // mov [r13 + r14 + z], al
}

void LoadStackValue(Output* o, int32_t to, int32_t above) {
    x86_32::Load(o, to, {kRsp, 8 * above});  // mov to, [rsp + slot]: slots of 8 bytes
}

}  // namespace x86_32

using namespace x86_32;

RowLayout PlanRowLayout(const EmittedCode* const emitted[kFormulaCount]) {
    uint8_t used = 0;
    bool usesX = false;
    for (int32_t p = 0; p < kFormulaCount; ++p) {
        if (!emitted[p] || emitted[p]->count <= 0) continue;
        used |= SavedRegisters(emitted[p]);
        usesX = usesX || UsesX(emitted[p]);
    }
    RowLayout layout{int8_t(kCursor), -1, int8_t(kDelta)};
    if (!used && HasConstantConvolution(emitted[0])) {
        // RBX, RSI and RBP (and R12) keep the steps of plane 0's constant "cnv"; x stays in its field.
        layout.convolutionSteps = true;
        return layout;
    }
    for (int32_t k = 0; k < 3 && usesX && layout.column < 0; ++k)
        if (!(used & kSavedBits[k])) layout.column = int8_t(kSavedOrder[k]);
    // What the forms and x leave of them holds values that planes share.
    int32_t keep = 0;
    for (int32_t k = 0; k < 3; ++k)
        if (!(used & kSavedBits[k]) && kSavedOrder[k] != layout.column) layout.keep[keep++] = int8_t(kSavedOrder[k]);
    return layout;
}

int32_t AssembleRowRoutine(const RowLayout& layout, int32_t planes, const RowBody* bodies, uint8_t* out,
                           int32_t capacity) {
    using namespace x86_64;
    if (planes < 3 || planes > kFormulaCount || capacity <= 0) return 0;
    uint8_t reads = 0;
    for (int32_t p = 0; p < planes; ++p) {
        if (bodies[p].length <= 0) return 0;
        reads |= bodies[p].reads;
    }
    Output o{out, out + capacity, false};
    const x86_32::Memory field_x{kRdi, S_x};
    for (int32_t reg : kRowRegisters) x86_64::Push(&o, reg);
    Mov64(&o, kRdi, kRcx);
    Mov64(&o, kCursor, kRdx);
    Mov64(&o, kDelta, kR8);
    Sub64(&o, kDelta, kCursor);  // output minus input
    Test32(&o, kR9);
    uint8_t* skip = Jump(&o, Condition::le, o.at);  // to the end, patched below
    x86_64::ImulImm8(&o, kEnd, kR9, int8_t(planes));
    Add64(&o, kEnd, kCursor);  // the input's end
    if (layout.column >= 0) Zero(&o, layout.column);
    else if (reads & kBodyReadsX) StoreImm(&o, field_x, 0);
    uint8_t* top = o.at;
    if (layout.column >= 0 && (reads & kBodyReadsX)) Store(&o, field_x, layout.column);
    if (reads & kBodyReadsPixel) {
        for (int32_t k = 0; k < planes; ++k) {
            x86_64::LoadByte(&o, kRax, kCursor, -1, int8_t(k));
            Store(&o, {kRdi, S_pixel + 4 * k}, kRax);
        }
    }
    for (int32_t p = 0; p < planes; ++p) {
        if (bodies[p].reads & kBodyReadsZ) StoreImm(&o, {kRdi, S_z}, p);
        Put(&o, bodies[p].bytes, bodies[p].length);
    }
    AddImm8(&o, kCursor, int8_t(planes));
    if (layout.column >= 0) Inc(&o, layout.column);
    else if (reads & kBodyReadsX) IncMemory(&o, field_x);
    Cmp64(&o, kCursor, kEnd);
    Jump(&o, Condition::b, top);  // the next pixel
    if (o.full) return 0;
    PatchJump(skip, o.at);
    for (int32_t k = int32_t(std::size(kRowRegisters)) - 1; k >= 0; --k) x86_64::Pop(&o, kRowRegisters[k]);
    Ret(&o);
    return o.full ? 0 : int32_t(o.at - out);
}
