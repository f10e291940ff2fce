// Writing the x86-64 instructions the 64-bit translation needs beyond those
// of compiler/x86_32/emit.h, whose 32-bit operand forms mean the same in
// 64-bit code: REX-prefixed forms for 64-bit operands and for R8 to R15.
// Register operands are the processor's register numbers, 0..15.
#pragma once

#include <cstdint>

#include "compiler/x86_32/emit.h"

namespace x86_64 {

using x86_32::ModRM;
using x86_32::Output;
using x86_32::Put;

enum Register : int32_t { kRax, kRcx, kRdx, kRbx, kRsp, kRbp, kRsi, kRdi, kR8, kR9, kR10, kR11, kR12, kR13, kR14, kR15 };

// The REX prefix: W a 64-bit operand, R/X/B the high bit of the reg field,
// the index and the base (or rm); none when no bit is set.
inline void Rex(Output* o, bool wide, int32_t reg, int32_t index, int32_t base) {
    const uint8_t rex = uint8_t(0x40 | (wide ? 8 : 0) | (reg >= 8 ? 4 : 0) | (index >= 8 ? 2 : 0) | (base >= 8 ? 1 : 0));
    if (rex != 0x40) Put(o, {rex});
}

// op to, from in the load direction (opcode 8B mov, 03 add, 2B sub, 3B cmp,
// 1B sbb, 23 and, 33 xor, 85 test, 63 movsxd), on 64-bit or 32-bit operands.
inline void RegOp(Output* o, bool wide, uint8_t opcode, int32_t to, int32_t from) {
    Rex(o, wide, to, 0, from);
    Put(o, {opcode, ModRM(3, to, from)});
}

inline void Mov64(Output* o, int32_t to, int32_t from) { RegOp(o, true, 0x8B, to, from); }
inline void Add64(Output* o, int32_t to, int32_t from) { RegOp(o, true, 0x03, to, from); }
inline void Sub64(Output* o, int32_t to, int32_t from) { RegOp(o, true, 0x2B, to, from); }
inline void Cmp64(Output* o, int32_t to, int32_t from) { RegOp(o, true, 0x3B, to, from); }
// movsxd to, from: the 32-bit value sign-extended
inline void SignExtend(Output* o, int32_t to, int32_t from) { RegOp(o, true, 0x63, to, from); }
inline void Sbb32(Output* o, int32_t to, int32_t from) { RegOp(o, false, 0x1B, to, from); }
inline void Add32(Output* o, int32_t to, int32_t from) { RegOp(o, false, 0x03, to, from); }
inline void Sub32(Output* o, int32_t to, int32_t from) { RegOp(o, false, 0x2B, to, from); }
inline void Mov32(Output* o, int32_t to, int32_t from) { RegOp(o, false, 0x8B, to, from); }
inline void Zero32(Output* o, int32_t reg) { RegOp(o, false, 0x33, reg, reg); }
inline void Test32(Output* o, int32_t reg) { RegOp(o, false, 0x85, reg, reg); }

// neg reg, 64 bits
inline void Neg64(Output* o, int32_t reg) {
    Rex(o, true, 0, 0, reg);
    Put(o, {0xF7, ModRM(3, 3, reg)});
}

// add reg, imm8 (sign-extended), 64 bits
inline void AddImm8(Output* o, int32_t reg, int8_t value) {
    Rex(o, true, 0, 0, reg);
    Put(o, {0x83, ModRM(3, 0, reg), uint8_t(value)});
}

// imul to, from, imm8, 32 bits
inline void ImulImm8(Output* o, int32_t to, int32_t from, int8_t value) {
    Rex(o, false, to, 0, from);
    Put(o, {0x6B, ModRM(3, to, from), uint8_t(value)});
}

// The ModRM and SIB bytes of [base + index + disp8] (index -1: none).
inline void PutMemory(Output* o, int32_t reg, int32_t base, int32_t index, int8_t displacement) {
    if (index >= 0) {
        Put(o, {ModRM(1, reg, 4), uint8_t((index & 7) << 3 | (base & 7))});
    } else {
        Put(o, {ModRM(1, reg, base)});
        if ((base & 7) == 4) Put(o, {0x24});  // RSP and R12 take a SIB byte
    }
    Put(o, {uint8_t(displacement)});
}

// op to, dword [base + disp8], 32 bits (opcode 23 and, 8B mov, 3B cmp)
inline void LoadOp32(Output* o, uint8_t opcode, int32_t to, int32_t base, int8_t displacement) {
    Rex(o, false, to, 0, base);
    Put(o, {opcode});
    PutMemory(o, to, base, -1, displacement);
}

// movzx to, byte [base + index + disp8]
inline void LoadByte(Output* o, int32_t to, int32_t base, int32_t index, int8_t displacement) {
    Rex(o, false, to, index < 0 ? 0 : index, base);
    Put(o, {0x0F, 0xB6});
    PutMemory(o, to, base, index, displacement);
}

// mov byte [base + index + disp8], the low byte of from (AL..BL)
inline void StoreByte(Output* o, int32_t base, int32_t index, int8_t displacement, int32_t from) {
    Rex(o, false, from, index < 0 ? 0 : index, base);
    Put(o, {0x88});
    PutMemory(o, from, base, index, displacement);
}

inline void Push(Output* o, int32_t reg) {
    Rex(o, false, 0, 0, reg);
    Put(o, {uint8_t(0x50 + (reg & 7))});
}

inline void Pop(Output* o, int32_t reg) {
    Rex(o, false, 0, 0, reg);
    Put(o, {uint8_t(0x58 + (reg & 7))});
}

}  // namespace x86_64
