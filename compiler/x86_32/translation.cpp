// The 32-bit translation of compiled routines: the recorded templates, one
// after another, each tried as a fold (a constant operand taken into the
// instruction), as a row leaf (a value the row routine hands over), and else
// written in its translation form (the template's own bytes, or a form that
// cannot trap where the template could). A routine of its own gets a frame
// that keeps every register the caller relies on; a row body ends in the
// store of its plane's byte.
#include <cstring>

#include "compiler/form_facts.h"
#include "compiler/stored_oper.h"
#include "compiler/translation.h"
#include "compiler/value_facts.h"
#include "compiler/x86_32/constant_convolution.h"
#include "compiler/x86_32/divide_by_constant.h"
#include "compiler/x86_32/emit.h"
#include "compiler/x86_32/forms.h"
#include "compiler/x86_32/routine_frame.h"
#include "compiler/x86_32/row_routine.h"
#include "records/state_offsets.h"

namespace x86_32 {

namespace {

int32_t Value(const uint8_t* at) {
    int32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// The operand-stack top that the translation holds back instead of pushing:
// a value in a register (a form's last push left out), or a "number" not yet
// pushed. Below it, at most one more: a register value under a number, or
// in a row body a number under an input byte, or any value under x.
struct Pending {
    enum Kind : int32_t { kNone, kRegister, kNumber };
    int32_t count;      // 0, 1 or 2
    Kind kind[2];       // [count - 1] is the top
    int32_t value[2];   // the register, or the number
};

void PushItem(Output* o, Pending::Kind kind, int32_t value) {
    if (kind == Pending::kRegister) Push(o, value);
    else PushImm(o, value);
}

// Pushes what is held back, deepest first.
void Flush(Output* o, Pending* p) {
    for (int32_t k = 0; k < p->count; ++k) PushItem(o, p->kind[k], p->value[k]);
    p->count = 0;
}

// The held-back top into register `to` (which the pop of a form would
// fill); anything below it is pushed first.
void TakeTop(Output* o, Pending* p, int32_t to) {
    if (p->count == 2) PushItem(o, p->kind[0], p->value[0]);
    if (p->kind[p->count - 1] == Pending::kRegister) Mov(o, to, p->value[p->count - 1]);
    else MovImm(o, to, p->value[p->count - 1]);
    p->count = 0;
}

void Hold(Pending* p, Pending::Kind kind, int32_t value) {
    p->kind[p->count] = kind;
    p->value[p->count++] = value;
}

// A number as the new held top, over at most one register value.
void HoldNumber(Output* o, Pending* p, int32_t value) {
    if (p->count == 2 || (p->count == 1 && p->kind[0] == Pending::kNumber)) Flush(o, p);
    Hold(p, Pending::kNumber, value);
}

// Pushes what is held back except a number on top, under which a register
// value can then be held.
void MakeRoomForRegister(Output* o, Pending* p) {
    if (p->count == 2) {
        PushItem(o, p->kind[0], p->value[0]);
        p->kind[0] = p->kind[1];
        p->value[0] = p->value[1];
        p->count = 1;
    }
    if (p->count == 1 && p->kind[0] != Pending::kNumber) Flush(o, p);
}

constexpr Alu AluOf(ConstantOp op) {
    switch (op) {
    case ConstantOp::add: return Alu::add;
    case ConstantOp::sub: return Alu::sub;
    case ConstantOp::bit_and: return Alu::bit_and;
    case ConstantOp::bit_or: return Alu::bit_or;
    default: return Alu::bit_xor;
    }
}

constexpr bool IsRegisterAlu(ConstantOp op) {
    return op == ConstantOp::add || op == ConstantOp::sub || op == ConstantOp::bit_and || op == ConstantOp::bit_or ||
           op == ConstantOp::bit_xor;
}

// The condition of a comparison: a compared with b, signed.
constexpr Condition ConditionOf(ConstantOp op) {
    switch (op) {
    case ConstantOp::set_eq: return Condition::e;
    case ConstantOp::set_ne: return Condition::ne;
    case ConstantOp::set_lt: return Condition::l;
    case ConstantOp::set_le: return Condition::le;
    case ConstantOp::set_gt: return Condition::g;
    default: return Condition::ge;
    }
}

// The binary operator's constant form `op` with its left operand a in
// register `a` and the constant right operand b, into EAX. Each gives the
// template's result for every a; nonNegative: a is known to be 0 or more.
void ConstantOperand(Output* o, ConstantOp op, int32_t a, int32_t b, bool nonNegative = false) {
    switch (op) {
    case ConstantOp::none:
        return;
    case ConstantOp::add: case ConstantOp::sub: case ConstantOp::bit_and: case ConstantOp::bit_or:
    case ConstantOp::bit_xor:
        Mov(o, kEax, a);
        AluEaxImm(o, AluOf(op), b);
        return;
    case ConstantOp::mul:
        ImulImm(o, kEax, a, b);
        return;
    case ConstantOp::shl: case ConstantOp::shr:
        Mov(o, kEax, a);
        if (b & 31) ShiftImm(o, op == ConstantOp::shl ? Shift::shl : Shift::shr, kEax, b & 31);
        return;
    case ConstantOp::div:
        Mov(o, kEcx, a);
        QuotientByConstant(o, b, nonNegative);
        return;
    case ConstantOp::mod:
        Mov(o, kEcx, a);
        if (b == 0) {
            Zero(o, kEax);
            return;
        }
        QuotientByConstant(o, b, nonNegative);
        ImulImm(o, kEax, kEax, b);
        Neg(o, kEax);
        AluReg(o, Alu::add, kEax, kEcx);  // a - (a / b) b
        return;
    case ConstantOp::set_eq: case ConstantOp::set_ne: case ConstantOp::set_lt: case ConstantOp::set_le:
    case ConstantOp::set_gt: case ConstantOp::set_ge:
        AluImm(o, Alu::cmp, a, b);
        SetCondition(o, ConditionOf(op), kEax);
        ZeroExtendByte(o, kEax, kEax);
        return;
    }
}

// How the templates are translated: for a routine of its own, or as one
// plane's body in a row routine.
struct BodyPlan {
    const RowLayout* row;  // null: a routine of its own
    int32_t plane;         // in a row: the plane it computes
};

// The facts of the operand stack's values, by depth; deeper ones than it
// keeps are taken as any value.
struct StackFacts {
    static constexpr int32_t kDepth = 256;
    ValueFacts at[kDepth];
    const ValueFacts& operator[](int32_t depth) const { return depth >= 0 && depth < kDepth ? at[depth] : kAnyValue; }
    void Set(int32_t depth, const ValueFacts& facts) {
        if (depth >= 0 && depth < kDepth) at[depth] = facts;
    }
};

// One translation pass over a record's templates.
struct Pass {
    const EmittedCode* emitted;
    const uint8_t* code;
    BodyPlan plan;
    Output* o;
    Pending* pending;
    uint8_t* reads;  // what a row body needs the loop to fill in
    int32_t depth;   // the operand stack's depth, what is held back included
    StackFacts* facts;
    int32_t saveAt;  // plane 0 in a row: the template before which it keeps the shared values, or 0
    int8_t onceIn[2] = {-1, -1};  // in a row: the keep register for the value of "d" and of "m", or -1
    bool once[2] = {};            // that register holds it
};

int32_t NumberAt(const Pass& p, int32_t i) {
    return Value(p.code + p.emitted->codeOffset[i] + 1);
}

// Each try translates template i (and maybe those after it) and returns how
// many it took, or 0 when it does not apply.

// A "number": held back, to be folded into what uses it.
int32_t TryNumber(Pass& p, int32_t i, int32_t form) {
    if (form != Form_number) return 0;
    HoldNumber(p.o, p.pending, NumberAt(p, i));
    ++p.depth;
    return 1;
}

// "cnv" with ten constant operands in a row body: straight-line code.
int32_t TryConstantConvolution(Pass& p, int32_t i, int32_t form) {
    if (form != Form_number || !p.plan.row || !IsConstantConvolution(p.emitted, i)) return 0;
    const int32_t operands = FactsOf(Form_cnv).operands;
    int32_t weights[10];
    static_assert(std::size(weights) == size_t(FactsOf(Form_cnv).operands));
    for (int32_t k = 0; k < operands; ++k) weights[k] = NumberAt(p, i + k);
    Flush(p.o, p.pending);
    ConstantConvolution(p.o, *p.plan.row, p.depth, p.plan.plane, weights);
    Hold(p.pending, Pending::kRegister, kEax);
    *p.reads |= kBodyReadsX;
    ++p.depth;
    return operands + 1;
}

// The row body's input byte k of the current pixel as the new held top.
void HoldInputByte(Pass& p, int32_t k) {
    MakeRoomForRegister(p.o, p.pending);
    LoadInputByte(p.o, *p.plan.row, p.depth - p.pending->count, k);
    Hold(p.pending, Pending::kRegister, kEax);
}

// A value that the plane and the row make constant or hand over directly.
int32_t TryRowLeaf(Pass& p, int32_t form) {
    if (!p.plan.row) return 0;
    const RowLayout& row = *p.plan.row;
    if (form == Form_c) {
        HoldInputByte(p, p.plan.plane);
    } else if (form == Form_r || form == Form_g || form == Form_b) {
        HoldInputByte(p, form - Form_r);
    } else if (form == Form_z) {
        HoldNumber(p.o, p.pending, p.plan.plane);
    } else if (form == Form_x && row.column >= 0) {
        // x's register is the loop's own, which no form writes: it can be
        // held over any value, in a register or not.
        Pending* pending = p.pending;
        if (pending->count == 2) MakeRoomForRegister(p.o, pending);
        Hold(pending, Pending::kRegister, row.column);
    } else if (form == Form_xmin || form == Form_ymin || form == Form_zmin) {
        HoldNumber(p.o, p.pending, 0);  // the loop's own zeros
    } else {
        return 0;
    }
    ++p.depth;
    return 1;
}

// An operator whose operand is held back as a number, taken into its
// instruction; or the comma, whose held left operand is simply dropped.
int32_t TryFold(Pass& p, int32_t form, const ValueFacts* operands) {
    const FormFacts& facts = FactsOf(form);
    Pending* pending = p.pending;
    Output* o = p.o;
    const int32_t top = pending->count - 1;
    if (facts.values == 0 && top >= 0) {  // the top is dropped: nothing to do
        --pending->count;
        return 1;
    }
    if (top >= 0 && pending->kind[top] == Pending::kNumber && facts.constant != ConstantOp::none) {
        // A constant right operand; the left one held in a register or on the stack.
        int32_t left = kEax;
        if (top == 1) left = pending->value[0];
        else Pop(o, kEax);
        ConstantOperand(o, facts.constant, left, pending->value[top], operands[0].low >= 0);
    } else if (top == 1 && pending->kind[0] == Pending::kNumber && pending->kind[1] == Pending::kRegister) {
        // A constant left operand: the form with its operands swapped, or for "-" b negated plus a.
        const int32_t a = pending->value[0], b = pending->value[1];
        if (facts.mirror != Form_none) {
            ConstantOperand(o, FactsOf(facts.mirror).constant, b, a);
        } else if (facts.constant == ConstantOp::sub) {
            Mov(o, kEax, b);
            Neg(o, kEax);
            AluEaxImm(o, Alu::add, a);
        } else {
            return 0;
        }
    } else if (top == 1 && pending->kind[0] == Pending::kRegister && pending->kind[1] == Pending::kRegister &&
               pending->value[1] != kEax && IsRegisterAlu(facts.constant)) {
        // Both operands in registers, the right one not EAX (x in the loop's register).
        Mov(o, kEax, pending->value[0]);
        AluReg(o, AluOf(facts.constant), kEax, pending->value[1]);
    } else {
        return 0;
    }
    pending->count = 0;
    Hold(pending, Pending::kRegister, kEax);
    return 1;
}

// Drops the operand-stack top, whose value the facts make known: held back,
// it needs no code.
void DropTop(Pass& p) {
    if (p.pending->count > 0) --p.pending->count;
    else Pop(p.o, kEdx);
}

// The operand-stack top into EAX.
void TopIntoEax(Pass& p) {
    if (p.pending->count > 0) TakeTop(p.o, p.pending, kEax);
    else Pop(p.o, kEax);
}

// "map" with a constant table 0..3 and an operand in 0..255: one load from
// the table, without the tests of the table number and the clamp of the byte.
int32_t TryMap(Pass& p, int32_t form, const ValueFacts* operands) {
    if (form != Form_map || !IsConstant(operands[0]) || uint32_t(operands[0].low) > 3 || !IsByte(operands[1]))
        return 0;
    const int32_t table = operands[0].low;
    Pending* pending = p.pending;
    if (pending->count == 2) {  // the table number held under the byte: it needs no code
        pending->kind[0] = pending->kind[1];
        pending->value[0] = pending->value[1];
        pending->count = 1;
        TakeTop(p.o, pending, kEax);
    } else {
        TopIntoEax(p);
        DropTop(p);
    }
    LoadByte(p.o, kEax, {kEdi, S_mapTable + 256 * table}, kEax);
    Hold(p.pending, Pending::kRegister, kEax);
    return 1;
}

// "src" in a row body at a column and a row that lie inside the area for
// every pixel of the loop, and a plane that every row routine has: the byte
// read without tests or clamps.
int32_t TrySource(Pass& p, int32_t form, const ValueFacts* operands) {
    if (form != Form_src || !p.plan.row || !InsideColumns(operands[0]) || !InsideRows(operands[1]) ||
        !IsConstant(operands[2]))
        return 0;
    const int32_t plane = operands[2].low;
    if (plane != p.plan.plane && uint32_t(plane) >= uint32_t(kRowPlanesFirst)) return 0;
    DropTop(p);
    const RowLayout& row = *p.plan.row;
    const ValueFacts& r = operands[1];
    if (r.linear && r.ofY == 1 && r.ofYSize == 0 && r.ofX == 0 && r.ofXSize == 0 && r.constant == 0) {
        // The loop's own row: the byte lies (column - x) pixels from the input cursor.
        DropTop(p);
        TopIntoEax(p);
        if (row.column >= 0) {
            AluReg(p.o, Alu::sub, kEax, row.column);
        } else {
            AluLoad(p.o, Alu::sub, kEax, {kEdi, S_x});
            *p.reads |= kBodyReadsX;
        }
        ImulLoad(p.o, kEax, {kEdi, S_Z});
        LoadCursorByte(p.o, row, p.depth - 1, plane);  // nothing held; the result not yet counted
        Hold(p.pending, Pending::kRegister, kEax);
        return 1;
    }
    TopIntoEax(p);  // the row
    Pop(p.o, kEcx);  // the column: what is held back lies above it
    ImulLoad(p.o, kEax, {kEdi, S_inputStride});
    ImulLoad(p.o, kEcx, {kEdi, S_Z});
    AluReg(p.o, Alu::add, kEax, kEcx);
    LoadImageByte(p.o, plane);
    Hold(p.pending, Pending::kRegister, kEax);
    return 1;
}

int32_t PutForm(Pass& p, int32_t form);

// "d" and "m" have one value in a body: where one comes more than once, the
// first one's value stays in a keep register for the others.
int32_t TryOnceInBody(Pass& p, int32_t form) {
    if (!p.plan.row || (form != Form_d && form != Form_m)) return 0;
    const int32_t k = form == Form_m;
    if (p.onceIn[k] < 0) return 0;
    if (p.once[k]) {
        MakeRoomForRegister(p.o, p.pending);
        Hold(p.pending, Pending::kRegister, p.onceIn[k]);
        return 1;
    }
    PutForm(p, form);
    if (p.pending->count == 0 || p.pending->kind[p.pending->count - 1] != Pending::kRegister) return 1;
    Mov(p.o, p.onceIn[k], p.pending->value[p.pending->count - 1]);
    p.once[k] = true;
    return 1;
}

// The template's translation form, with its first pop taken from what is held
// back and its last push held back in turn.
int32_t PutForm(Pass& p, int32_t form) {
    const TranslationForm& f = kForms[form];
    const uint8_t* bytes = kFormBytes + f.offset;
    int32_t length = f.length;
    if (f.firstPop >= 0 && p.pending->count > 0) {
        TakeTop(p.o, p.pending, f.firstPop);
        ++bytes;
        --length;
    } else {
        Flush(p.o, p.pending);
    }
    if (f.lastPush >= 0) {
        Put(p.o, bytes, length - 1);
        Hold(p.pending, Pending::kRegister, f.lastPush);
    } else {
        Put(p.o, bytes, length);
    }
    return 1;
}

// Plane 0's body where the shared beginning ends: its values into the keep
// registers, the deepest first; they stay where they are for its own use.
bool KeepShared(Pass& p) {
    const RowLayout& row = *p.plan.row;
    const Pending* pending = p.pending;
    if (p.depth != row.sharedValues) return false;
    const int32_t onStack = row.sharedValues - pending->count;
    for (int32_t k = 0; k < onStack; ++k) LoadStackValue(p.o, row.keep[k], onStack - 1 - k);
    for (int32_t k = 0; k < pending->count; ++k) {
        const int32_t to = row.keep[onStack + k];
        if (pending->kind[k] == Pending::kRegister) Mov(p.o, to, pending->value[k]);
        else MovImm(p.o, to, pending->value[k]);
    }
    p.saveAt = 0;
    return true;
}

// The templates from `begin` (after "prolog") up to "epilog", or up to the
// template `stop`; afterwards the routine's value is the held top, or on the
// stack when nothing is held. False when the code is not a routine this
// translation can run.
bool TranslateTemplates(Pass& p, int32_t begin = 1, int32_t stop = 0) {
    const EmittedCode* emitted = p.emitted;
    const FactsPlace place{p.plan.row != nullptr, p.plan.plane};
    for (int32_t i = begin, taken = 0; i < emitted->count; i += taken) {
        if (i == stop) return true;
        if ((stop > 0 && i > stop) || (p.saveAt > 0 && i > p.saveAt)) return false;  // taken with the template before
        if (i == p.saveAt && !KeepShared(p)) return false;
        const int32_t form = FormAt(emitted->operOffset[i]);
        if (form < 0 || form == Form_prolog || form == Form_error) return false;
        if (form == Form_epilog) return p.depth == 1;
        taken = TryConstantConvolution(p, i, form);
        if (taken) {
            p.facts->Set(p.depth - 1, kAnyValue);
            continue;
        }
        const FormFacts& facts = FactsOf(form);
        if (p.depth < facts.operands) return false;
        if (p.plan.row && form == Form_rst) return false;  // the loop reseeds between routines only
        const int32_t base = p.depth - facts.operands;
        ValueFacts operands[10];
        static_assert(std::size(operands) == size_t(FactsOf(Form_cnv).operands));
        for (int32_t k = 0; k < facts.operands; ++k) operands[k] = (*p.facts)[base + k];
        const ValueFacts result = FactsAfter(form, operands, form == Form_number ? NumberAt(p, i) : 0, place);
        taken = TryNumber(p, i, form);
        if (!taken) taken = TryRowLeaf(p, form);
        if (!taken) {
            if (p.plan.row) *p.reads |= facts.reads;
            p.depth += facts.values - facts.operands;
            taken = TryMap(p, form, operands);
            if (!taken) taken = TrySource(p, form, operands);
            if (!taken) taken = TryFold(p, form, operands);
            if (!taken) taken = TryOnceInBody(p, form);
            if (!taken) taken = PutForm(p, form);
        }
        if (facts.values == 1) p.facts->Set(base, result);
    }
    return false;  // no "epilog": nothing that could run
}

// A plane that takes the shared values: its body starts where the shared
// beginning ends, with the values from the keep registers (the top one held
// there) and the facts its own beginning would give them.
bool TakeShared(Pass& p) {
    const RowLayout& row = *p.plan.row;
    uint8_t scratch[kTranslationCapacity];
    Output discarded{scratch, scratch + sizeof scratch, false};
    Pending none{};
    uint8_t reads = 0;
    Pass beginning = p;
    beginning.o = &discarded;
    beginning.pending = &none;
    beginning.reads = &reads;
    beginning.saveAt = 0;
    beginning.onceIn[0] = beginning.onceIn[1] = -1;
    if (!TranslateTemplates(beginning, 1, row.sharedTemplates) || beginning.depth != row.sharedValues) return false;
    p.depth = beginning.depth;
    for (int32_t k = 0; k + 1 < row.sharedValues; ++k) Push(p.o, row.keep[k]);
    Hold(p.pending, Pending::kRegister, row.keep[row.sharedValues - 1]);
    return true;
}

// The keep registers that the shared values leave free, for a "d" or an "m"
// that the body's templates from `begin` hold more than once.
void PlanOnceInBody(Pass* p, int32_t begin) {
    const RowLayout& row = *p->plan.row;
    int32_t counts[2] = {};
    for (int32_t i = begin; i < p->emitted->count; ++i) {
        const int32_t form = FormAt(p->emitted->operOffset[i]);
        if (form == Form_d || form == Form_m) ++counts[form == Form_m];
    }
    int32_t next = row.sharedValues;
    for (int32_t k = 0; k < 2; ++k)
        if (counts[k] > 1 && next < int32_t(std::size(row.keep)) && row.keep[next] >= 0) p->onceIn[k] = row.keep[next++];
}

// A template whose value is the same in every plane and whose run changes
// nothing another template reads: no "c", "z" or "cnv", no generator or cell.
bool SameInEveryPlane(int32_t form) {
    if (form < 0 || form == Form_prolog || form == Form_epilog || form == Form_error) return false;
    if (FactsOf(form).reads & kBodyReadsZ) return false;
    return form != Form_rnd && form != Form_rst && form != Form_put && form != Form_get;
}

// Code worth running once: more than a constant or a value the row hands over.
bool WorthSharing(int32_t form) {
    return FactsOf(form).operands > 0 || form == Form_d || form == Form_m || form == Form_M;
}

}  // namespace

}  // namespace x86_32

using namespace x86_32;

int32_t TranslateRoutine(const EmittedCode* emitted, const uint8_t* code, uint8_t* out, int32_t capacity) {
    if (!emitted || emitted->count <= 0 || capacity <= 0) return 0;
    Output o{out, out + capacity, false};
    const int32_t first = FormAt(emitted->operOffset[0]);
    if (first == Form_error) {
        Zero(&o, kEax);
        Ret(&o);
        return o.full ? 0 : int32_t(o.at - out);
    }
    if (first != Form_prolog) return 0;
    // A lean frame: EDI and the callee-saved registers the forms use.
    const uint8_t saved = SavedRegisters(emitted);
    PutRoutineEntry(&o, saved);
    Pending pending{};
    uint8_t reads = 0;
    StackFacts facts;
    Pass pass{emitted, code, BodyPlan{nullptr, 0}, &o, &pending, &reads, 0, &facts, 0};
    if (!TranslateTemplates(pass)) return 0;
    if (pending.count > 0) TakeTop(&o, &pending, kEax);
    else Pop(&o, kEax);
    for (int32_t k = 2; k >= 0; --k)
        if (saved & kSavedBits[k]) Pop(&o, kSavedOrder[k]);
    Pop(&o, kEdi);
    Ret(&o);
    return o.full ? 0 : int32_t(o.at - out);
}

int32_t TranslateRowBody(const EmittedCode* emitted, const uint8_t* code, const RowLayout& layout, int32_t plane,
                         uint8_t* out, int32_t capacity, uint8_t* reads) {
    *reads = 0;
    if (!emitted || emitted->count <= 0 || capacity <= 0) return 0;
    Output o{out, out + capacity, false};
    Pending pending{};
    const int32_t first = FormAt(emitted->operOffset[0]);
    StackFacts facts;
    Pass pass{emitted, code, BodyPlan{&layout, plane}, &o, &pending, reads, 0, &facts, 0};
    if (first == Form_error) {
        Hold(&pending, Pending::kNumber, 0);  // an error routine returns 0 at once
    } else if (first != Form_prolog) {
        return 0;
    } else {
        const bool takes = plane > 0 && (layout.sharedPlanes >> plane & 1);
        const int32_t begin = takes ? layout.sharedTemplates : 1;
        PlanOnceInBody(&pass, begin);
        if (takes) {
            if (!TakeShared(pass) || !TranslateTemplates(pass, begin)) return 0;
        } else {
            if (plane == 0 && layout.sharedPlanes) pass.saveAt = layout.sharedTemplates;
            if (!TranslateTemplates(pass)) return 0;
        }
    }
    // The value into EAX, saturated to 0..255 unless it is known to lie there.
    if (pending.count > 0 && pending.kind[pending.count - 1] == Pending::kNumber) {
        const int32_t value = pending.value[pending.count - 1];
        MovImm(&o, kEax, value < 0 ? 0 : value > 255 ? 255 : value);
    } else {
        const bool byte = IsByte(facts[0]);
        if (pending.count > 0) TakeTop(&o, &pending, kEax);
        else Pop(&o, kEax);
        if (!byte) {
            TestEaxImm(&o, 0xFFFFFF00u);
            JumpShort(&o, Condition::e, 5);  // to the store
            ShiftImm(&o, Shift::sar, kEax, 31);  // below 0 gives -1, above 255 gives 0
            Not(&o, kEax);                       // 0 or 255 in al
        }
    }
    StoreOutputByte(&o, layout, plane);
    return o.full ? 0 : int32_t(o.at - out);
}

void PlanSharedValues(RowLayout* layout, const EmittedCode* const emitted[kFormulaCount],
                      const uint8_t* const code[kFormulaCount]) {
    layout->sharedValues = 0;
    layout->sharedPlanes = 0;
    layout->sharedTemplates = 0;
    int32_t keep = 0;
    while (keep < int32_t(std::size(layout->keep)) && layout->keep[keep] >= 0) ++keep;
    const EmittedCode* first = emitted[0];
    if (keep == 0 || !first || first->count <= 0 || !code[0] || FormAt(first->operOffset[0]) != Form_prolog) return;
    // How far each plane begins alike plane 0, with templates of the same value in every plane.
    int32_t alike[kFormulaCount] = {};
    int32_t longest = 0;
    for (int32_t p = 1; p < kFormulaCount; ++p) {
        const EmittedCode* other = emitted[p];
        if (!other || other->count <= 0 || !code[p]) continue;
        int32_t i = 1;
        for (; i < first->count && i < other->count && other->operOffset[i] == first->operOffset[i]; ++i) {
            const int32_t form = FormAt(first->operOffset[i]);
            if (!SameInEveryPlane(form)) break;
            if (form == Form_number &&
                Value(code[0] + first->codeOffset[i] + 1) != Value(code[p] + other->codeOffset[i] + 1))
                break;
        }
        alike[p] = i;
        if (i > longest) longest = i;
    }
    // The longest beginning that ends after work worth sharing, not on a
    // number (nor among the operands of a constant "cnv"), with as many
    // values on the stack as there are keep registers, or fewer.
    int32_t depth = 0, end = 0, values = 0;
    bool worth = false;
    for (int32_t i = 1; i < longest; ++i) {
        const int32_t form = FormAt(first->operOffset[i]);
        depth += FactsOf(form).values - FactsOf(form).operands;
        worth = worth || WorthSharing(form);
        if (worth && form != Form_number && depth >= 1 && depth <= keep) {
            end = i + 1;
            values = depth;
        }
    }
    uint8_t planes = 0;
    for (int32_t p = 1; p < kFormulaCount && end > 0; ++p)
        if (alike[p] >= end) planes |= uint8_t(1 << p);
    if (!planes) return;
    layout->sharedValues = int8_t(values);
    layout->sharedPlanes = planes;
    layout->sharedTemplates = int16_t(end);
}
