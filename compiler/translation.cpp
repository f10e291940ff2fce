// The translation of compiled routines: the recorded templates, one after
// another, in their translation forms (the template's own bytes, or a form
// that cannot trap where the template could), inside a frame of the
// translator's own that keeps every register the caller relies on.
#include "compiler/translation.h"

#include <array>
#include <cstring>
#include <iterator>
#include <string_view>

namespace {

struct TranslationForm {
    uint16_t offset;   // of its bytes in kFormBytes
    uint16_t length;
    int8_t firstPop;   // the register its first instruction pops, when that pop may be left out; else -1
    int8_t lastPush;   // the register its last instruction pushes; else -1
    uint8_t saved;     // the callee-saved registers it uses: 1 EBX, 2 ESI, 4 EBP
};

#include "translation_forms.inc"

enum Form : int32_t {
#define OPER(name, label) Form_##label,
#include "compiler/vocabulary.def"
    FormCount
};
static_assert(FormCount == int32_t(std::size(kForms)), "one translation form per template");

constexpr std::string_view kFormNames[] = {
#define OPER(name, label) name,
#include "compiler/vocabulary.def"
};

struct NameCount {
    std::string_view name;
    int32_t count;
};

constexpr NameCount kFunctions[] = {
#define FUNC(name, count) {name, count},
#include "compiler/vocabulary.def"
};

// Operands each template takes off the operand stack: the parser's own
// pieces by their kind, the templates of names by their argument count.
constexpr int32_t OperandsOf(std::string_view name) {
    for (std::string_view unary : {"!", "~", "negate", ","})
        if (name == unary) return 1;
    if (name == "?") return 3;
    for (std::string_view none : {"error", "prolog", "epilog", "number"})
        if (name == none) return 0;
    for (const NameCount& function : kFunctions)
        if (function.name == name) return function.count;
    return 2;  // the binary operators
}

constexpr std::array<int8_t, FormCount> Operands() {
    std::array<int8_t, FormCount> operands{};
    for (int32_t f = 0; f < FormCount; ++f) operands[size_t(f)] = int8_t(OperandsOf(kFormNames[f]));
    return operands;
}
constexpr std::array<int8_t, FormCount> kOperands = Operands();
static_assert(kOperands[Form_cnv] == 10 && kOperands[Form_choose] == 3 && kOperands[Form_plus] == 2 &&
              kOperands[Form_r] == 0 && kOperands[Form_comma] == 1);

// The template whose code starts at each offset of the stored OPER table, or -1.
constexpr std::array<int8_t, kStoredOperSize> FormsByOffset() {
    std::array<int8_t, kStoredOperSize> forms{};
    for (int8_t& form : forms) form = -1;
    int32_t at = 0;
    for (int32_t f = 0; f < FormCount && kStoredOper[at] != 0; ++f) {
        forms[size_t(at + 10)] = int8_t(f);
        at += 10 + (kStoredOper[at + 8] | kStoredOper[at + 9] << 8);
    }
    return forms;
}
constexpr std::array<int8_t, kStoredOperSize> kFormAt = FormsByOffset();

// No form is more than three times as long as its template, so that the
// translation of any code that fits a code buffer fits kTranslationCapacity.
constexpr bool FormsWithinThreeTimesTheirTemplates() {
    int32_t at = 0;
    for (int32_t f = 0; f < FormCount; ++f) {
        const int32_t length = kStoredOper[at + 8] | kStoredOper[at + 9] << 8;
        if (kForms[f].length > 3 * length) return false;
        at += 10 + length;
    }
    return 3 * kCodeBufferSize + 64 <= kTranslationCapacity;
}
static_assert(FormsWithinThreeTimesTheirTemplates());

int32_t FormAt(uint16_t operOffset) {
    return operOffset < kStoredOperSize ? kFormAt[operOffset] : -1;
}

// The translation as it is written; once it is full, nothing more is.
struct Output {
    uint8_t* at;
    uint8_t* end;
    bool full;
};

void Put(Output* out, const uint8_t* bytes, int32_t count) {
    if (out->full || out->end - out->at < count) {
        out->full = true;
        return;
    }
    std::memcpy(out->at, bytes, size_t(count));
    out->at += count;
}

void Put(Output* out, std::initializer_list<uint8_t> bytes) {
    Put(out, bytes.begin(), int32_t(bytes.size()));
}

void Put32(Output* out, uint32_t value) {
    Put(out, {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)});
}

int32_t Value(const uint8_t* at) {
    int32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}


enum Register : int32_t { kEax, kEcx, kEdx, kEbx, kEsp, kEbp, kEsi, kEdi };
constexpr uint8_t kSavedEbx = 1, kSavedEsi = 2, kSavedEbp = 4;

// The operand-stack top that the translation holds back instead of pushing:
// a value in a register (a form's last push left out), or a "number" not yet
// pushed. Below it, at most one more: a register value under a number, or
// in a row body a number under an input byte or x.
struct Pending {
    enum Kind : int32_t { kNone, kRegister, kNumber };
    int32_t count;      // 0, 1 or 2
    Kind kind[2];       // [count - 1] is the top
    int32_t value[2];   // the register, or the number
    bool byte[2];       // a register value known to lie in 0..255
};

void MoveRegister(Output* o, int32_t to, int32_t from) {
    if (to != from) Put(o, {0x8B, uint8_t(0xC0 | to << 3 | from)});  // mov to, from
}

void MoveNumber(Output* o, int32_t to, int32_t value) {
    Put(o, {uint8_t(0xB8 + to)});  // mov to, imm32
    Put32(o, uint32_t(value));
}

void PushItem(Output* o, Pending::Kind kind, int32_t value) {
    if (kind == Pending::kRegister) {
        Put(o, {uint8_t(0x50 + value)});  // push reg
    } else {
        Put(o, {0x68});  // push imm32
        Put32(o, uint32_t(value));
    }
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
    if (p->kind[p->count - 1] == Pending::kRegister) MoveRegister(o, to, p->value[p->count - 1]);
    else MoveNumber(o, to, p->value[p->count - 1]);
    p->count = 0;
}

void Hold(Pending* p, Pending::Kind kind, int32_t value, bool byte = false) {
    p->kind[p->count] = kind;
    p->byte[p->count] = byte;
    p->value[p->count++] = value;
}

// A number as the new held top, over at most one register value.
void HoldNumber(Output* o, Pending* p, int32_t value) {
    if (p->count == 2 || (p->count == 1 && p->kind[0] == Pending::kNumber)) Flush(o, p);
    Hold(p, Pending::kNumber, value);
}

// Signed division by a constant d with 2 <= |d| < 2^31, not a power of two,
// as a multiply and shifts (the magic number and shift of the classic
// derivation): q = mulhi(n, magic) (+ n or - n), >> shift, + 1 if negative.
struct Magic {
    int32_t multiplier;
    int32_t shift;
};

Magic MagicOf(int32_t d) {
    const uint32_t two31 = 0x80000000u;
    const uint32_t ad = d < 0 ? 0u - uint32_t(d) : uint32_t(d);
    const uint32_t t = two31 + (uint32_t(d) >> 31);
    const uint32_t anc = t - 1 - t % ad;
    int32_t p = 31;
    uint32_t q1 = two31 / anc, r1 = two31 - q1 * anc;
    uint32_t q2 = two31 / ad, r2 = two31 - q2 * ad;
    uint32_t delta;
    do {
        ++p;
        q1 *= 2;
        r1 *= 2;
        if (r1 >= anc) ++q1, r1 -= anc;
        q2 *= 2;
        r2 *= 2;
        if (r2 >= ad) ++q2, r2 -= ad;
        delta = ad - r2;
    } while (q1 < delta || (q1 == delta && r1 == 0));
    const int32_t multiplier = int32_t(q2 + 1);
    return {d < 0 ? int32_t(0u - uint32_t(multiplier)) : multiplier, p - 32};
}

int32_t PowerOfTwo(uint32_t magnitude) {
    if (magnitude < 2 || (magnitude & (magnitude - 1)) != 0) return -1;
    int32_t n = 0;
    while ((1u << n) != magnitude) ++n;
    return n;
}

// EAX := ECX / d, truncated toward zero, for the dividend in ECX (kept) and
// any d: by 0 it gives 0, by -1 the negation (-2147483648 stays), as the
// translation forms of "/" do; never a trap. Clobbers EDX.
void QuotientByConstant(Output* o, int32_t d) {
    const uint32_t magnitude = d < 0 ? 0u - uint32_t(d) : uint32_t(d);
    if (d == 0) {
        Put(o, {0x31, 0xC0});  // xor eax, eax
        return;
    }
    MoveRegister(o, kEax, kEcx);
    if (magnitude == 1) {
        if (d < 0) Put(o, {0xF7, 0xD8});  // neg eax
        return;
    }
    const int32_t n = PowerOfTwo(magnitude);
    if (n > 0) {
        // Rounds toward zero: a negative dividend gets 2^n - 1 added first.
        Put(o, {0x99});               // cdq
        Put(o, {0x81, 0xE2});         // and edx, 2^n - 1
        Put32(o, magnitude - 1);
        Put(o, {0x01, 0xD0});         // add eax, edx
        Put(o, {0xC1, 0xF8, uint8_t(n)});  // sar eax, n
        if (d < 0) Put(o, {0xF7, 0xD8});   // neg eax
        return;
    }
    const Magic m = MagicOf(d);
    MoveNumber(o, kEax, m.multiplier);
    Put(o, {0xF7, 0xE9});  // imul ecx: edx := the high half of n * multiplier
    if (d > 0 && m.multiplier < 0) Put(o, {0x01, 0xCA});  // add edx, ecx
    if (d < 0 && m.multiplier > 0) Put(o, {0x29, 0xCA});  // sub edx, ecx
    if (m.shift > 0) Put(o, {0xC1, 0xFA, uint8_t(m.shift)});  // sar edx, shift
    Put(o, {0x89, 0xD0});         // mov eax, edx
    Put(o, {0xC1, 0xE8, 0x1F});   // shr eax, 31
    Put(o, {0x01, 0xD0});         // add eax, edx
}

bool HasConstantForm(int32_t form) {
    for (int32_t f : {Form_plus, Form_minus, Form_bit_and, Form_bit_or, Form_bit_xor, Form_times, Form_shl, Form_shr,
                      Form_divide, Form_remainder, Form_eq, Form_ne, Form_lt, Form_le, Form_gt, Form_ge})
        if (form == f) return true;
    return false;
}

// The setcc opcode byte of a comparison: a compared with b, signed.
uint8_t ConditionOf(int32_t form) {
    switch (form) {
    case Form_eq: return 0x94;  // sete
    case Form_ne: return 0x95;  // setne
    case Form_lt: return 0x9C;  // setl
    case Form_le: return 0x9E;  // setle
    case Form_gt: return 0x9F;  // setg
    default: return 0x9D;       // setge
    }
}

// The binary operator `form` with a constant right operand b, its left
// operand a in register `a`, into EAX (one of HasConstantForm). Each gives
// the form's result for every a.
void ConstantOperand(Output* o, int32_t form, int32_t a, int32_t b) {
    switch (form) {
    case Form_plus: MoveRegister(o, kEax, a); Put(o, {0x05}); Put32(o, uint32_t(b)); return;   // add eax, b
    case Form_minus: MoveRegister(o, kEax, a); Put(o, {0x2D}); Put32(o, uint32_t(b)); return;  // sub eax, b
    case Form_bit_and: MoveRegister(o, kEax, a); Put(o, {0x25}); Put32(o, uint32_t(b)); return;
    case Form_bit_or: MoveRegister(o, kEax, a); Put(o, {0x0D}); Put32(o, uint32_t(b)); return;
    case Form_bit_xor: MoveRegister(o, kEax, a); Put(o, {0x35}); Put32(o, uint32_t(b)); return;
    case Form_times:
        Put(o, {0x69, uint8_t(0xC0 | a)});  // imul eax, a, b
        Put32(o, uint32_t(b));
        return;
    case Form_shl:
    case Form_shr:
        MoveRegister(o, kEax, a);
        if (b & 31) Put(o, {0xC1, uint8_t(form == Form_shl ? 0xE0 : 0xE8), uint8_t(b & 31)});
        return;
    case Form_divide:
        MoveRegister(o, kEcx, a);
        QuotientByConstant(o, b);
        return;
    case Form_remainder:
        MoveRegister(o, kEcx, a);
        if (b == 0) {
            Put(o, {0x31, 0xC0});  // xor eax, eax
            return;
        }
        QuotientByConstant(o, b);
        Put(o, {0x69, 0xC0});  // imul eax, eax, b
        Put32(o, uint32_t(b));
        Put(o, {0xF7, 0xD8});  // neg eax
        Put(o, {0x01, 0xC8});  // add eax, ecx: a - (a / b) b
        return;
    case Form_eq: case Form_ne: case Form_lt: case Form_le: case Form_gt: case Form_ge:
        Put(o, {0x81, uint8_t(0xF8 | a)});  // cmp a, b
        Put32(o, uint32_t(b));
        Put(o, {0x0F, ConditionOf(form), 0xC0});  // setcc al
        Put(o, {0x0F, 0xB6, 0xC0});               // movzx eax, al
        return;
    default:
        return;
    }
}

// Which callee-saved registers the routine's forms use.
uint8_t SavedRegisters(const EmittedCode* emitted) {
    uint8_t saved = 0;
    for (int32_t i = 1; i < emitted->count; ++i) {
        const int32_t form = FormAt(emitted->operOffset[i]);
        if (form >= 0) saved |= kForms[form].saved;
    }
    return saved;
}

// Templates whose value always lies in 0..255: a row stores it as it is.
bool ResultIsByte(int32_t form) {
    for (int32_t f : {Form_eq, Form_ne, Form_lt, Form_le, Form_gt, Form_ge, Form_not, Form_and_also, Form_or_else,
                      Form_map, Form_src, Form_rad})
        if (form == f) return true;
    return false;
}

// What a template reads of pixel, x and z, by what it computes: the pixel
// values, the position, and "cnv" its neighbourhood around (x, y) in plane z
// (all three, whatever its form looks at). No other template reads them.
uint8_t FieldsRead(int32_t form) {
    switch (form) {
    case Form_r: case Form_g: case Form_b: case Form_a: case Form_i: case Form_u: case Form_v:
        return kBodyReadsPixel;
    case Form_c: return kBodyReadsPixel | kBodyReadsZ;
    case Form_x: case Form_d: case Form_m: return kBodyReadsX;
    case Form_z: return kBodyReadsZ;
    case Form_cnv: return kBodyReadsPixel | kBodyReadsX | kBodyReadsZ;
    default: return 0;
    }
}

// The row routine's frame: EDI, EBX, ESI and EBP pushed over the return
// address and the arguments state, in, out and width. The loop keeps the
// input cursor in the in slot, output minus input in the out slot and the
// input's end in the width slot; offsets from the stack pointer at a body's start.
constexpr int32_t kRowStateSlot = 20, kRowInputSlot = 24, kRowDeltaSlot = 28, kRowEndSlot = 32;

// How the templates are translated: for a routine of its own, or as one
// plane's body in a row routine.
struct BodyPlan {
    const RowLayout* row;  // null: a routine of its own
    int32_t plane;         // in a row: the plane it computes
};

// Pushes what is held back except a number on top, under which a register
// value can then be held.
void MakeRoomForRegister(Output* o, Pending* p) {
    if (p->count == 2) {
        PushItem(o, p->kind[0], p->value[0]);
        p->kind[0] = p->kind[1];
        p->value[0] = p->value[1];
        p->byte[0] = p->byte[1];
        p->count = 1;
    }
    if (p->count == 1 && p->kind[0] != Pending::kNumber) Flush(o, p);
}

// The form with its operands swapped, for a constant left operand; -1 where there is none.
int32_t MirroredForm(int32_t form) {
    switch (form) {
    case Form_plus: case Form_times: case Form_bit_and: case Form_bit_or: case Form_bit_xor: case Form_eq:
    case Form_ne:
        return form;
    case Form_lt: return Form_gt;
    case Form_le: return Form_ge;
    case Form_gt: return Form_lt;
    case Form_ge: return Form_le;
    default: return -1;
    }
}

// The row body's input byte k of the current pixel as the new held top;
// depth: the operand stack's depth, what is held back included.
void InputByte(Output* o, Pending* p, const RowLayout& row, int32_t depth, int32_t k) {
    MakeRoomForRegister(o, p);
    const int32_t stackDepth = depth - p->count;
    if (row.input >= 0) {
        Put(o, {0x0F, 0xB6, uint8_t(0x40 | row.input), uint8_t(k)});  // movzx eax, byte [input + k]
    } else {
        Put(o, {0x8B, 0x84, 0x24});  // mov eax, [esp + the in slot]
        Put32(o, uint32_t(4 * stackDepth + kRowInputSlot));
        Put(o, {0x0F, 0xB6, 0x40, uint8_t(k)});  // movzx eax, byte [eax + k]
    }
    Hold(p, Pending::kRegister, kEax, true);
}

// "cnv" with ten constant operands in a row body: the nine neighbours of
// the pixel at the input cursor, their weights as immediates, and the
// division by the constant divisor, with the form's result: a neighbour
// outside the area reads the nearest pixel inside (x, y are inside and
// xmin = ymin = zmin = 0 in a row), d = 0 gives 0 and d = -1 the negated sum.
// Uses the registers of the form; the value ends in EAX.
bool IsConstantConvolution(const EmittedCode* emitted, int32_t i) {
    if (i + 10 >= emitted->count || FormAt(emitted->operOffset[i + 10]) != Form_cnv) return false;
    for (int32_t k = 0; k < 10; ++k)
        if (FormAt(emitted->operOffset[i + k]) != Form_number) return false;
    return true;
}

void WeighNeighbour(Output* o, int32_t step, int32_t plane, int32_t weight) {
    if (weight == 0) return;
    if (step >= 0) Put(o, {0x0F, 0xB6, 0x44, uint8_t(step << 3 | kEsi), uint8_t(plane)});  // movzx eax, [esi + step + z]
    else Put(o, {0x0F, 0xB6, 0x46, uint8_t(plane)});                                    // movzx eax, [esi + z]
    if (weight == -1) {
        Put(o, {0x29, 0xC5});  // sub ebp, eax
        return;
    }
    const int32_t shift = weight > 0 ? PowerOfTwo(uint32_t(weight)) : -1;
    if (shift > 0) {
        Put(o, {0xC1, 0xE0, uint8_t(shift)});  // shl eax, shift
    } else if (weight != 1) {
        Put(o, {0x69, 0xC0});  // imul eax, eax, weight
        Put32(o, uint32_t(weight));
    }
    Put(o, {0x01, 0xC5});  // add ebp, eax
}

void ConstantConvolution(Output* o, const RowLayout& row, int32_t stackDepth, int32_t plane, const int32_t* a) {
    if (row.input >= 0) {
        MoveRegister(o, kEsi, row.input);
    } else {
        Put(o, {0x8B, 0xB4, 0x24});  // mov esi, [esp + the in slot]
        Put32(o, uint32_t(4 * stackDepth + kRowInputSlot));
    }
    Put(o, {0x8B, 0x47, S_x, 0xF7, 0xD8});        // mov eax, [edi + x]; neg eax: carry when x > 0
    Put(o, {0x1B, 0xDB, 0x23, 0x5F, S_Z});        // sbb ebx, ebx; and ebx, [edi + Z]
    Put(o, {0xF7, 0xDB});                         // neg ebx: the step left
    Put(o, {0x8B, 0x47, S_x, 0x40, 0x3B, 0x47, S_X});  // mov eax, [edi + x]; inc eax; cmp eax, [edi + X]
    Put(o, {0x1B, 0xC9, 0x23, 0x4F, S_Z});        // sbb ecx, ecx; and ecx, [edi + Z]: the step right
    Put(o, {0x8B, 0x47, S_y, 0xF7, 0xD8});        // mov eax, [edi + y]; neg eax
    Put(o, {0x1B, 0xD2, 0x23, 0x97});             // sbb edx, edx; and edx, [edi + inputStride]: the step up
    Put32(o, S_inputStride);
    Put(o, {0x29, 0xD6, 0x31, 0xED});             // sub esi, edx; xor ebp, ebp
    const int32_t steps[3] = {kEbx, -1, kEcx};
    for (int32_t j = 0; j < 3; ++j) WeighNeighbour(o, steps[j], plane, a[j]);
    Put(o, {0x01, 0xD6});                         // add esi, edx
    for (int32_t j = 0; j < 3; ++j) WeighNeighbour(o, steps[j], plane, a[3 + j]);
    Put(o, {0x8B, 0x47, S_y, 0x40, 0x3B, 0x47, S_Y});  // mov eax, [edi + y]; inc eax; cmp eax, [edi + Y]
    Put(o, {0x1B, 0xD2, 0x23, 0x97});             // sbb edx, edx; and edx, [edi + inputStride]: the step down
    Put32(o, S_inputStride);
    Put(o, {0x01, 0xD6});                         // add esi, edx
    for (int32_t j = 0; j < 3; ++j) WeighNeighbour(o, steps[j], plane, a[6 + j]);
    MoveRegister(o, kEcx, kEbp);
    QuotientByConstant(o, a[9]);
}

// The templates after "prolog" up to "epilog", in their forms; afterwards the
// routine's value is the held top, or on the stack when nothing is held.
// False when the code is not a routine this translation can run.
bool TranslateTemplates(const EmittedCode* emitted, const uint8_t* code, const BodyPlan& plan, Output* o,
                        Pending* pending, uint8_t* reads) {
    int32_t depth = 0;
    for (int32_t i = 1; i < emitted->count; ++i) {
        const int32_t form = FormAt(emitted->operOffset[i]);
        if (form < 0 || form == Form_prolog || form == Form_error) return false;
        if (form == Form_epilog) return depth == 1;
        if (form == Form_number && plan.row && IsConstantConvolution(emitted, i)) {
            int32_t operands[10];
            for (int32_t k = 0; k < 10; ++k) operands[k] = Value(code + emitted->codeOffset[i + k] + 1);
            Flush(o, pending);
            ConstantConvolution(o, *plan.row, depth, plan.plane, operands);
            Hold(pending, Pending::kRegister, kEax);
            *reads |= kBodyReadsX;
            ++depth;
            i += 10;
            continue;
        }
        if (form == Form_number) {
            HoldNumber(o, pending, Value(code + emitted->codeOffset[i] + 1));
            ++depth;
            continue;
        }
        if (depth < kOperands[size_t(form)]) return false;
        if (plan.row) {
            // What the plane and the row make constant or hand over directly.
            const RowLayout& row = *plan.row;
            bool done = true;
            if (form == Form_rst) return false;
            if (form == Form_c) {
                InputByte(o, pending, row, depth, plan.plane);
            } else if (form == Form_r || form == Form_g || form == Form_b) {
                InputByte(o, pending, row, depth, form - Form_r);
            } else if (form == Form_z) {
                HoldNumber(o, pending, plan.plane);
            } else if (form == Form_x && row.column >= 0) {
                MakeRoomForRegister(o, pending);
                Hold(pending, Pending::kRegister, row.column);
            } else if (form == Form_xmin || form == Form_ymin || form == Form_zmin) {
                HoldNumber(o, pending, 0);  // the loop's own zeros
            } else {
                done = false;
            }
            if (done) {
                ++depth;
                continue;
            }
            *reads |= FieldsRead(form);
        }
        depth += (form == Form_comma ? 0 : 1) - kOperands[size_t(form)];
        if (form == Form_comma && pending->count > 0) {  // the top is dropped: nothing to do
            --pending->count;
            continue;
        }
        const int32_t top = pending->count - 1;
        if (top >= 0 && pending->kind[top] == Pending::kNumber && HasConstantForm(form)) {
            // A constant right operand; the left one held in a register or on the stack.
            int32_t left = kEax;
            if (top == 1) left = pending->value[0];
            else Put(o, {0x58});  // pop eax
            ConstantOperand(o, form, left, pending->value[top]);
            pending->count = 0;
            Hold(pending, Pending::kRegister, kEax, ResultIsByte(form));
            continue;
        }
        if (top == 1 && pending->kind[0] == Pending::kNumber && pending->kind[1] == Pending::kRegister) {
            // A constant left operand: the form with its operands swapped, or for "-" b negated plus a.
            const int32_t mirrored = MirroredForm(form);
            const int32_t a = pending->value[0], b = pending->value[1];
            if (mirrored >= 0 || form == Form_minus) {
                if (mirrored >= 0) {
                    ConstantOperand(o, mirrored, b, a);
                } else {
                    MoveRegister(o, kEax, b);
                    Put(o, {0xF7, 0xD8});  // neg eax
                    Put(o, {0x05});        // add eax, a
                    Put32(o, uint32_t(a));
                }
                pending->count = 0;
                Hold(pending, Pending::kRegister, kEax, ResultIsByte(form));
                continue;
            }
        }
        const TranslationForm& f = kForms[form];
        const uint8_t* bytes = kFormBytes + f.offset;
        int32_t length = f.length;
        if (f.firstPop >= 0 && pending->count > 0) {
            TakeTop(o, pending, f.firstPop);
            ++bytes;
            --length;
        } else {
            Flush(o, pending);
        }
        if (f.lastPush >= 0) {
            Put(o, bytes, length - 1);
            Hold(pending, Pending::kRegister, f.lastPush, ResultIsByte(form));
        } else {
            Put(o, bytes, length);
        }
    }
    return false;  // no "epilog": nothing that could run
}

constexpr int32_t kSavedOrder[] = {kEbx, kEsi, kEbp};
constexpr uint8_t kSavedBits[] = {kSavedEbx, kSavedEsi, kSavedEbp};

// mov [output byte of the plane], al, for the current pixel of a row.
void StoreByte(Output* o, const RowLayout& row, int32_t plane) {
    if (row.input >= 0 && row.delta >= 0) {
        Put(o, {0x88, 0x44, uint8_t(row.delta << 3 | row.input), uint8_t(plane)});  // mov [input + delta + z], al
        return;
    }
    if (row.input >= 0) {
        Put(o, {0x8B, 0x4C, 0x24, uint8_t(kRowDeltaSlot)});                          // mov ecx, [esp + delta slot]
        Put(o, {0x88, 0x44, uint8_t(row.input << 3 | kEcx), uint8_t(plane)});       // mov [ecx + input + z], al
        return;
    }
    Put(o, {0x8B, 0x4C, 0x24, uint8_t(kRowInputSlot)});  // mov ecx, [esp + in slot]
    Put(o, {0x03, 0x4C, 0x24, uint8_t(kRowDeltaSlot)});  // add ecx, [esp + delta slot]
    Put(o, {0x88, 0x41, uint8_t(plane)});                // mov [ecx + z], al
}

bool UsesX(const EmittedCode* emitted) {
    for (int32_t i = 1; i < emitted->count; ++i)
        if (FieldsRead(FormAt(emitted->operOffset[i])) & kBodyReadsX) return true;
    return false;
}

void PutJump(Output* o, uint8_t condition, const uint8_t* from, const uint8_t* to) {
    Put(o, {0x0F, condition});  // jcc rel32
    Put32(o, uint32_t(to - (from + 6)));
}

}  // namespace

int32_t IsStoredOperTable(const uint8_t* table) {
    for (int32_t i = 0; i < kStoredOperSize; ++i)
        if (table[i] != kStoredOper[i]) return 0;
    return 1;
}

int32_t TranslateRoutine(const EmittedCode* emitted, const uint8_t* code, uint8_t* out, int32_t capacity) {
    if (!emitted || emitted->count <= 0 || capacity <= 0) return 0;
    Output o{out, out + capacity, false};
    const int32_t first = FormAt(emitted->operOffset[0]);
    if (first == Form_error) {
        Put(&o, {0x31, 0xC0, 0xC3});  // xor eax, eax; ret
        return o.full ? 0 : int32_t(o.at - out);
    }
    if (first != Form_prolog) return 0;
    // A lean frame: EDI and the callee-saved registers the forms use.
    const uint8_t saved = SavedRegisters(emitted);
    int32_t pushes = 1;
    Put(&o, {0x57});  // push edi
    for (int32_t k = 0; k < 3; ++k)
        if (saved & kSavedBits[k]) Put(&o, {uint8_t(0x50 + kSavedOrder[k])}), ++pushes;
    Put(&o, {0x8B, 0x7C, 0x24, uint8_t(4 + 4 * pushes)});  // mov edi, [esp + 4 + 4 pushes]
    Pending pending{};
    uint8_t reads = 0;
    if (!TranslateTemplates(emitted, code, BodyPlan{nullptr, 0}, &o, &pending, &reads)) return 0;
    if (pending.count > 0) TakeTop(&o, &pending, kEax);
    else Put(&o, {0x58});  // pop eax
    for (int32_t k = 2; k >= 0; --k)
        if (saved & kSavedBits[k]) Put(&o, {uint8_t(0x58 + kSavedOrder[k])});
    Put(&o, {0x5F, 0xC3});  // pop edi; ret
    return o.full ? 0 : int32_t(o.at - out);
}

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

int32_t TranslateRowBody(const EmittedCode* emitted, const uint8_t* code, const RowLayout& layout, int32_t plane,
                         uint8_t* out, int32_t capacity, uint8_t* reads) {
    *reads = 0;
    if (!emitted || emitted->count <= 0 || capacity <= 0) return 0;
    Output o{out, out + capacity, false};
    Pending pending{};
    const int32_t first = FormAt(emitted->operOffset[0]);
    if (first == Form_error) {
        Hold(&pending, Pending::kNumber, 0);  // an error routine returns 0 at once
    } else if (first != Form_prolog ||
               !TranslateTemplates(emitted, code, BodyPlan{&layout, plane}, &o, &pending, reads)) {
        return 0;
    }
    // The value into EAX, saturated to 0..255 unless it is known to lie there.
    if (pending.count > 0 && pending.kind[pending.count - 1] == Pending::kNumber) {
        const int32_t value = pending.value[pending.count - 1];
        MoveNumber(&o, kEax, value < 0 ? 0 : value > 255 ? 255 : value);
    } else {
        const bool byte = pending.count > 0 && pending.byte[pending.count - 1];
        if (pending.count > 0) TakeTop(&o, &pending, kEax);
        else Put(&o, {0x58});  // pop eax
        if (!byte) {
            Put(&o, {0xA9, 0x00, 0xFF, 0xFF, 0xFF});  // test eax, 0xFFFFFF00
            Put(&o, {0x74, 0x05});                    // jz the store
            Put(&o, {0xC1, 0xF8, 0x1F});              // sar eax, 31: below 0 gives -1, above 255 gives 0
            Put(&o, {0xF7, 0xD0});                    // not eax: 0 or 255 in al
        }
    }
    StoreByte(&o, layout, plane);
    return o.full ? 0 : int32_t(o.at - out);
}

int32_t AssembleRowRoutine(const RowLayout& layout, int32_t planes, const RowBody* bodies, uint8_t* out,
                           int32_t capacity) {
    if (planes < 3 || planes > kFormulaCount || capacity <= 0) return 0;
    uint8_t reads = 0;
    for (int32_t p = 0; p < planes; ++p) {
        if (bodies[p].length <= 0) return 0;
        reads |= bodies[p].reads;
    }
    Output o{out, out + capacity, false};
    Put(&o, {0x55, 0x56, 0x53, 0x57});                       // push ebp, esi, ebx, edi
    Put(&o, {0x8B, 0x7C, 0x24, uint8_t(kRowStateSlot)});     // mov edi, [esp + state]
    Put(&o, {0x8B, 0x44, 0x24, uint8_t(kRowInputSlot)});     // mov eax, [esp + in]
    Put(&o, {0x8B, 0x4C, 0x24, uint8_t(kRowDeltaSlot)});     // mov ecx, [esp + out]
    Put(&o, {0x29, 0xC1});                                   // sub ecx, eax
    Put(&o, {0x89, 0x4C, 0x24, uint8_t(kRowDeltaSlot)});     // mov [esp + out], ecx: output minus input
    Put(&o, {0x8B, 0x54, 0x24, uint8_t(kRowEndSlot)});       // mov edx, [esp + width]
    Put(&o, {0x85, 0xD2});                                   // test edx, edx
    uint8_t* skip = o.at;
    PutJump(&o, 0x8E, skip, skip);                           // jle the end, patched below
    Put(&o, {0x6B, 0xD2, uint8_t(planes)});                  // imul edx, edx, planes
    Put(&o, {0x01, 0xC2});                                   // add edx, eax
    Put(&o, {0x89, 0x54, 0x24, uint8_t(kRowEndSlot)});       // mov [esp + width], edx: the input's end
    if (layout.input >= 0) MoveRegister(&o, layout.input, kEax);
    if (layout.delta >= 0) MoveRegister(&o, layout.delta, kEcx);
    if (layout.column >= 0) Put(&o, {0x31, uint8_t(0xC0 | layout.column << 3 | layout.column)});  // xor column, column
    else if (reads & kBodyReadsX) Put(&o, {0xC7, 0x47, 0x40, 0, 0, 0, 0});  // mov dword [edi + x], 0
    uint8_t* top = o.at;
    if (layout.column >= 0 && (reads & kBodyReadsX))
        Put(&o, {0x89, uint8_t(0x47 | layout.column << 3), 0x40});  // mov [edi + x], column
    if (reads & kBodyReadsPixel) {
        int32_t base = layout.input;
        if (base < 0) {
            Put(&o, {0x8B, 0x4C, 0x24, uint8_t(kRowInputSlot)});  // mov ecx, [esp + in]
            base = kEcx;
        }
        for (int32_t k = 0; k < planes; ++k) {
            Put(&o, {0x0F, 0xB6, uint8_t(0x40 | base), uint8_t(k)});  // movzx eax, byte [base + k]
            Put(&o, {0x89, 0x47, uint8_t(4 * k)});                    // mov [edi + pixel k], eax
        }
    }
    for (int32_t p = 0; p < planes; ++p) {
        if (bodies[p].reads & kBodyReadsZ) {
            Put(&o, {0xC7, 0x47, 0x58});  // mov dword [edi + z], plane
            Put32(&o, uint32_t(p));
        }
        Put(&o, bodies[p].bytes, bodies[p].length);
    }
    if (layout.input >= 0) Put(&o, {0x83, uint8_t(0xC0 | layout.input), uint8_t(planes)});  // add input, planes
    else Put(&o, {0x83, 0x44, 0x24, uint8_t(kRowInputSlot), uint8_t(planes)});          // add dword [esp + in], planes
    if (layout.column >= 0) Put(&o, {uint8_t(0x40 + layout.column)});                  // inc column
    else if (reads & kBodyReadsX) Put(&o, {0xFF, 0x47, 0x40});                          // inc dword [edi + x]
    if (layout.input >= 0) {
        Put(&o, {0x3B, uint8_t(0x44 | layout.input << 3), 0x24, uint8_t(kRowEndSlot)});  // cmp input, [esp + end]
    } else {
        Put(&o, {0x8B, 0x44, 0x24, uint8_t(kRowInputSlot)});  // mov eax, [esp + in]
        Put(&o, {0x3B, 0x44, 0x24, uint8_t(kRowEndSlot)});    // cmp eax, [esp + end]
    }
    PutJump(&o, 0x82, o.at, top);  // jb the next pixel
    if (o.full) return 0;
    const uint8_t* end = o.at;
    const uint32_t skipped = uint32_t(end - (skip + 6));
    std::memcpy(skip + 2, &skipped, sizeof skipped);
    Put(&o, {0x5F, 0x5B, 0x5E, 0x5D, 0xC3});  // pop edi, ebx, esi, ebp; ret
    return o.full ? 0 : int32_t(o.at - out);
}
