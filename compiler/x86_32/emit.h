// Writing 32-bit x86 code: the output buffer and one named emitter per
// instruction form the translator writes. Register operands are the
// processor's register numbers; a memory operand is a base register and a
// displacement, written in 8 bits where it fits.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "records/width.h"

namespace x86_32 {

// The translation as it is written; once it is full, nothing more is.
struct Output {
    uint8_t* at;
    uint8_t* end;
    bool full;
};

inline void Put(Output* out, const uint8_t* bytes, int32_t count) {
    if (out->full || out->end - out->at < count) {
        out->full = true;
        return;
    }
    std::memcpy(out->at, bytes, size_t(count));
    out->at += count;
}

inline void Put(Output* out, std::initializer_list<uint8_t> bytes) {
    Put(out, bytes.begin(), int32_t(bytes.size()));
}

inline void Put32(Output* out, uint32_t value) {
    Put(out, {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)});
}

enum Register : int32_t { kEax, kEcx, kEdx, kEbx, kEsp, kEbp, kEsi, kEdi };

// The ALU operations by their number in the opcode (and the ModRM reg field of group 1).
enum class Alu : uint8_t { add = 0, bit_or = 1, adc = 2, sbb = 3, bit_and = 4, sub = 5, bit_xor = 6, cmp = 7 };
// Group 2 shifts by their ModRM reg field.
enum class Shift : uint8_t { shl = 4, shr = 5, sar = 7 };
// Condition codes, the low nibble of jcc and setcc.
enum class Condition : uint8_t { b = 0x2, e = 0x4, ne = 0x5, l = 0xC, ge = 0xD, le = 0xE, g = 0xF };

struct Memory {
    int32_t base;
    int32_t displacement;
    bool wide = false;  // the displacement in 32 bits even where 8 would do
};

constexpr uint8_t ModRM(int32_t mod, int32_t reg, int32_t rm) {
    return uint8_t(mod << 6 | (reg & 7) << 3 | (rm & 7));
}

// The ModRM byte of a register operand.
inline void PutRegister(Output* o, int32_t reg, int32_t rm) {
    Put(o, {ModRM(3, reg, rm)});
}

// The ModRM (and SIB) bytes and displacement of [base + displacement], or of
// [base + index + displacement] with index >= 0.
inline void PutMemory(Output* o, int32_t reg, const Memory& m, int32_t index = -1) {
    const bool narrow = !m.wide && m.displacement >= -128 && m.displacement <= 127;
    const int32_t mod = narrow ? 1 : 2;
    if (index >= 0) {
        Put(o, {ModRM(mod, reg, kEsp), uint8_t((index & 7) << 3 | (m.base & 7))});
    } else {
        Put(o, {ModRM(mod, reg, m.base)});
        if (m.base == kEsp) Put(o, {0x24});  // SIB: no index
    }
    if (narrow) Put(o, {uint8_t(m.displacement)});
    else Put32(o, uint32_t(m.displacement));
}

// mov to, from (the load form)
inline void Mov(Output* o, int32_t to, int32_t from) {
    if (to == from) return;
    Put(o, {0x8B});
    PutRegister(o, to, from);
}

// mov to, imm32
inline void MovImm(Output* o, int32_t to, int32_t value) {
    Put(o, {uint8_t(0xB8 + to)});
    Put32(o, uint32_t(value));
}

// mov to, [m]
inline void Load(Output* o, int32_t to, const Memory& m) {
    Put(o, {0x8B});
    PutMemory(o, to, m);
}

// mov [m], from
inline void Store(Output* o, const Memory& m, int32_t from) {
    Put(o, {0x89});
    PutMemory(o, from, m);
}

// mov dword [m], imm32
inline void StoreImm(Output* o, const Memory& m, int32_t value) {
    Put(o, {0xC7});
    PutMemory(o, 0, m);
    Put32(o, uint32_t(value));
}

// movzx to, byte [m] or byte [m.base + index + m.displacement]
inline void LoadByte(Output* o, int32_t to, const Memory& m, int32_t index = -1) {
    Put(o, {0x0F, 0xB6});
    PutMemory(o, to, m, index);
}

// mov byte [m] or byte [m.base + index + m.displacement], the low byte of from (al, cl, dl or bl)
inline void StoreByte(Output* o, const Memory& m, int32_t from, int32_t index = -1) {
    Put(o, {0x88});
    PutMemory(o, from, m, index);
}

// movzx to, the low byte of from
inline void ZeroExtendByte(Output* o, int32_t to, int32_t from) {
    Put(o, {0x0F, 0xB6});
    PutRegister(o, to, from);
}

// op to, from
inline void AluReg(Output* o, Alu op, int32_t to, int32_t from) {
    Put(o, {uint8_t(uint8_t(op) << 3 | 0x01)});
    PutRegister(o, from, to);
}

// op to, [m]
inline void AluLoad(Output* o, Alu op, int32_t to, const Memory& m) {
    Put(o, {uint8_t(uint8_t(op) << 3 | 0x03)});
    PutMemory(o, to, m);
}

// op reg, imm32
inline void AluImm(Output* o, Alu op, int32_t reg, int32_t value) {
    Put(o, {0x81});
    PutRegister(o, int32_t(op), reg);
    Put32(o, uint32_t(value));
}

// op eax, imm32, in the accumulator's short form
inline void AluEaxImm(Output* o, Alu op, int32_t value) {
    Put(o, {uint8_t(uint8_t(op) << 3 | 0x05)});
    Put32(o, uint32_t(value));
}

// op reg, imm8 (sign-extended)
inline void AluImm8(Output* o, Alu op, int32_t reg, int8_t value) {
    Put(o, {0x83});
    PutRegister(o, int32_t(op), reg);
    Put(o, {uint8_t(value)});
}

// op dword [m], imm8 (sign-extended)
inline void AluMemoryImm8(Output* o, Alu op, const Memory& m, int8_t value) {
    Put(o, {0x83});
    PutMemory(o, int32_t(op), m);
    Put(o, {uint8_t(value)});
}

// xor reg, reg
inline void Zero(Output* o, int32_t reg) {
    AluReg(o, Alu::bit_xor, reg, reg);
}

// test reg, reg
inline void Test(Output* o, int32_t reg) {
    Put(o, {0x85});
    PutRegister(o, reg, reg);
}

// test eax, imm32
inline void TestEaxImm(Output* o, uint32_t value) {
    Put(o, {0xA9});
    Put32(o, value);
}

// shl, shr or sar reg, count
inline void ShiftImm(Output* o, Shift op, int32_t reg, int32_t count) {
    Put(o, {0xC1});
    PutRegister(o, int32_t(op), reg);
    Put(o, {uint8_t(count)});
}

// imul to, from, imm32
inline void ImulImm(Output* o, int32_t to, int32_t from, int32_t value) {
    Put(o, {0x69});
    PutRegister(o, to, from);
    Put32(o, uint32_t(value));
}

// imul to, from, imm8
inline void ImulImm8(Output* o, int32_t to, int32_t from, int8_t value) {
    Put(o, {0x6B});
    PutRegister(o, to, from);
    Put(o, {uint8_t(value)});
}

// lea to, [base + index * scale] for scale 1, 2, 4 or 8
inline void LeaScaled(Output* o, int32_t to, int32_t base, int32_t index, int32_t scale) {
    const uint8_t ss = scale == 8 ? 3 : scale == 4 ? 2 : scale == 2 ? 1 : 0;
    const bool noDisplacement = (base & 7) != kEbp;  // EBP as a base takes a displacement
    Put(o, {0x8D, ModRM(noDisplacement ? 0 : 1, to, kEsp), uint8_t(ss << 6 | (index & 7) << 3 | (base & 7))});
    if (!noDisplacement) Put(o, {0});
}

// imul to, dword [m]
inline void ImulLoad(Output* o, int32_t to, const Memory& m) {
    Put(o, {0x0F, 0xAF});
    PutMemory(o, to, m);
}

// imul reg: edx:eax := eax * reg, signed
inline void ImulWide(Output* o, int32_t reg) {
    Put(o, {0xF7});
    PutRegister(o, 5, reg);
}

// neg reg
inline void Neg(Output* o, int32_t reg) {
    Put(o, {0xF7});
    PutRegister(o, 3, reg);
}

// not reg
inline void Not(Output* o, int32_t reg) {
    Put(o, {0xF7});
    PutRegister(o, 2, reg);
}

// inc reg (in the 64-bit module's code, whose 0x40..0x4F are prefixes, in its long form)
inline void Inc(Output* o, int32_t reg) {
    if (kWide) Put(o, {0xFF, ModRM(3, 0, reg)});
    else Put(o, {uint8_t(0x40 + reg)});
}

// inc dword [m]
inline void IncMemory(Output* o, const Memory& m) {
    Put(o, {0xFF});
    PutMemory(o, 0, m);
}

// cdq: edx := the sign of eax
inline void Cdq(Output* o) {
    Put(o, {0x99});
}

// setcc the low byte of reg
inline void SetCondition(Output* o, Condition condition, int32_t reg) {
    Put(o, {0x0F, uint8_t(0x90 | uint8_t(condition))});
    PutRegister(o, 0, reg);
}

inline void Push(Output* o, int32_t reg) {
    Put(o, {uint8_t(0x50 + reg)});
}

inline void PushImm(Output* o, int32_t value) {
    Put(o, {0x68});
    Put32(o, uint32_t(value));
}

inline void Pop(Output* o, int32_t reg) {
    Put(o, {uint8_t(0x58 + reg)});
}

inline void Ret(Output* o) {
    Put(o, {0xC3});
}

// jcc over the next `distance` bytes (-128..127)
inline void JumpShort(Output* o, Condition condition, int8_t distance) {
    Put(o, {uint8_t(0x70 | uint8_t(condition)), uint8_t(distance)});
}

// jcc rel32 from here to `to`; returns where the jump starts, for PatchJump.
inline uint8_t* Jump(Output* o, Condition condition, const uint8_t* to) {
    uint8_t* from = o->at;
    Put(o, {0x0F, uint8_t(0x80 | uint8_t(condition))});
    Put32(o, uint32_t(to - (from + 6)));
    return from;
}

// The jcc rel32 written at `jump` goes to `to`.
inline void PatchJump(uint8_t* jump, const uint8_t* to) {
    const uint32_t distance = uint32_t(to - (jump + 6));
    std::memcpy(jump + 2, &distance, sizeof distance);
}

}  // namespace x86_32
