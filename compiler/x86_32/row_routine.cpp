// The 32-bit row routine: the loop over a row's pixels around the bodies of
// its planes (compiler/x86_32/translation.cpp writes those), and the
// registers it keeps for them.
#include "compiler/x86_32/row_routine.h"

#include "compiler/form_facts.h"
#include "compiler/stored_oper.h"
#include "compiler/x86_32/forms.h"
#include "records/state_offsets.h"

namespace x86_32 {

namespace {

// Template 0 is skipped, and so is an offset with no form; one reader of x in one plane is enough
// for the loop to want a column register.
bool UsesX(const EmittedCode* emitted) {
    for (int32_t i = 1; i < emitted->count; ++i) {
        const int32_t form = FormAt(emitted->operOffset[i]);
        if (form >= 0 && (FactsOf(form).reads & kBodyReadsX)) return true;
    }
    return false;
}

constexpr Memory Slot(int32_t offset) {
    return {kEsp, offset};
}

}  // namespace

void LoadInputCursor(Output* o, const RowLayout& row, int32_t stackDepth, int32_t to) {
    // The slot's offset grows with the operand stack: always written in 32 bits.
    if (row.input >= 0) Mov(o, to, row.input);
    else Load(o, to, {kEsp, 4 * stackDepth + kRowInputSlot, true});
}

void LoadInputByte(Output* o, const RowLayout& row, int32_t stackDepth, int32_t k) {
    int32_t base = row.input;
    if (base < 0) {
        // EAX serves as both base and result, so a cursor kept in the stack slot costs no second
        // register.
        LoadInputCursor(o, row, stackDepth, kEax);
        base = kEax;
    }
    LoadByte(o, kEax, {base, k});
}

void LoadCursorByte(Output* o, const RowLayout& row, int32_t stackDepth, int32_t plane) {
    int32_t cursor = row.input;
    if (cursor < 0) {
        // EAX already holds the signed offset, so the cursor goes into ECX, whose old value is
        // lost.
        LoadInputCursor(o, row, stackDepth, kEcx);
        cursor = kEcx;
    }
    LoadByte(o, kEax, {cursor, plane}, kEax);
}

void LoadImageByte(Output* o, int32_t plane) {
    AluLoad(o, Alu::add, kEax, {kEdi, S_inputPixels});
    LoadByte(o, kEax, {kEax, plane});
}

// Only the input cursor advances; adding output minus input turns it into the output cursor. With
// 3 planes at x = 2, plane 1 writes to in + 6 + (out - in) + 1, which is out + 7. The slots are
// addressed without a stack depth, so the body must have popped all its operands.
void StoreOutputByte(Output* o, const RowLayout& row, int32_t plane) {
    if (row.input >= 0 && row.delta >= 0) {
        StoreByte(o, {row.input, plane}, kEax, row.delta);  // mov [input + delta + z], al
        return;
    }
    if (row.input >= 0) {
        Load(o, kEcx, Slot(kRowDeltaSlot));
        StoreByte(o, {kEcx, plane}, kEax, row.input);  // mov [ecx + input + z], al
        return;
    }
    Load(o, kEcx, Slot(kRowInputSlot));
    AluLoad(o, Alu::add, kEcx, Slot(kRowDeltaSlot));
    StoreByte(o, {kEcx, plane}, kEax);  // mov [ecx + z], al
}

void LoadStackValue(Output* o, int32_t to, int32_t above) {
    Load(o, to, {kEsp, 4 * above});
}

}  // namespace x86_32

using namespace x86_32;

// A register is free only if no plane's forms use it, because the loop's values must survive every
// body. The input cursor is served first, then x if it is read, then the delta; -1 means a slot or
// the state's field. If the forms use only EBX and read x, input gets ESI, column gets EBP and
// delta stays in its slot.
RowLayout PlanRowLayout(const EmittedCode* const emitted[kFormulaCount]) {
    uint8_t used = 0;
    bool usesX = false;
    for (int32_t p = 0; p < kFormulaCount; ++p) {
        if (!emitted[p] || emitted[p]->count <= 0) continue;
        used |= SavedRegisters(emitted[p]);
        usesX = usesX || UsesX(emitted[p]);
    }
    int8_t free[3];
    int32_t count = 0;
    for (int32_t k = 0; k < 3; ++k)
        if (!(used & kSavedBits[k])) free[count++] = int8_t(kSavedOrder[k]);
    RowLayout layout{-1, -1, -1};
    int32_t next = 0;
    if (next < count) layout.input = free[next++];
    if (usesX && next < count) layout.column = free[next++];
    if (next < count) layout.delta = free[next++];
    return layout;
}

int32_t AssembleRowRoutine(const RowLayout& layout, int32_t planes, const RowBody* bodies, uint8_t* out,
                           int32_t capacity) {
    if (planes < 3 || planes > kFormulaCount || capacity <= 0) return 0;
    uint8_t reads = 0;
    for (int32_t p = 0; p < planes; ++p) {
        // One plane without a body makes the whole row routine fail with 0.
        if (bodies[p].length <= 0) return 0;
        reads |= bodies[p].reads;
    }
    Output o{out, out + capacity, false};
    const Memory field_x{kEdi, S_x};
    // All four are pushed whatever the layout, which fixes the slots: 16 bytes of pushes and 4 of
    // return address put the state at ESP + 20.
    for (int32_t reg : {kEbp, kEsi, kEbx, kEdi}) Push(&o, reg);
    Load(&o, kEdi, Slot(kRowStateSlot));
    Load(&o, kEax, Slot(kRowInputSlot));
    Load(&o, kEcx, Slot(kRowDeltaSlot));
    AluReg(&o, Alu::sub, kEcx, kEax);
    Store(&o, Slot(kRowDeltaSlot), kEcx);  // output minus input
    Load(&o, kEdx, Slot(kRowEndSlot));
    // The loop tests at its bottom, so a width of 0 or less must be caught here.
    Test(&o, kEdx);
    uint8_t* skip = Jump(&o, Condition::le, o.at);  // to the end, patched below
    // For 3 planes and width 10 the end is in + 30; it replaces the width in its slot.
    ImulImm8(&o, kEdx, kEdx, int8_t(planes));
    AluReg(&o, Alu::add, kEdx, kEax);
    Store(&o, Slot(kRowEndSlot), kEdx);  // the input's end
    if (layout.input >= 0) Mov(&o, layout.input, kEax);
    if (layout.delta >= 0) Mov(&o, layout.delta, kEcx);
    if (layout.column >= 0) Zero(&o, layout.column);
    else if (reads & kBodyReadsX) StoreImm(&o, field_x, 0);
    uint8_t* top = o.at;
    // The register is the real counter; the field is a copy for forms that read x from the state,
    // so it is renewed for each pixel.
    if (layout.column >= 0 && (reads & kBodyReadsX)) Store(&o, field_x, layout.column);
    if (reads & kBodyReadsPixel) {
        int32_t base = layout.input;
        if (base < 0) {
            Load(&o, kEcx, Slot(kRowInputSlot));
            base = kEcx;
        }
        for (int32_t k = 0; k < planes; ++k) {
            LoadByte(&o, kEax, {base, k});
            Store(&o, {kEdi, S_pixel + 4 * k}, kEax);
        }
    }
    for (int32_t p = 0; p < planes; ++p) {
        // Set just before the body that reads it, since the planes share this one field.
        if (bodies[p].reads & kBodyReadsZ) StoreImm(&o, {kEdi, S_z}, p);
        Put(&o, bodies[p].bytes, bodies[p].length);
    }
    if (layout.input >= 0) AluImm8(&o, Alu::add, layout.input, int8_t(planes));
    else AluMemoryImm8(&o, Alu::add, Slot(kRowInputSlot), int8_t(planes));
    if (layout.column >= 0) Inc(&o, layout.column);
    else if (reads & kBodyReadsX) IncMemory(&o, field_x);
    if (layout.input >= 0) {
        AluLoad(&o, Alu::cmp, layout.input, Slot(kRowEndSlot));
    } else {
        // No register holds the cursor, and EAX is free again once the last body has stored its
        // byte.
        Load(&o, kEax, Slot(kRowInputSlot));
        AluLoad(&o, Alu::cmp, kEax, Slot(kRowEndSlot));
    }
    // The condition is unsigned because addresses are compared.
    Jump(&o, Condition::b, top);  // the next pixel
    // Tested before the patch, so that the skip jump is known to be fully written.
    if (o.full) return 0;
    PatchJump(skip, o.at);
    for (int32_t reg : {kEdi, kEbx, kEsi, kEbp}) Pop(&o, reg);
    Ret(&o);
    return o.full ? 0 : int32_t(o.at - out);
}
