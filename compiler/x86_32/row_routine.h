// The 32-bit row routine's frame, as the bodies of its planes address it:
// where the loop keeps the input cursor, x and output minus input
// (compiler/translation.h, RowLayout), and the stack slots of what finds no
// register.
#pragma once

#include <cstdint>

#include "compiler/translation.h"
#include "compiler/x86_32/emit.h"

namespace x86_32 {

// EDI, EBX, ESI and EBP pushed over the return address and the arguments
// state, in, out and width. The loop keeps the input cursor in the in slot,
// output minus input in the out slot and the input's end in the width slot;
// offsets from the stack pointer at a body's start.
constexpr int32_t kRowPushes = 4;
constexpr int32_t kRowStateSlot = 4 * kRowPushes + 4, kRowInputSlot = kRowStateSlot + 4,
                  kRowDeltaSlot = kRowInputSlot + 4, kRowEndSlot = kRowDeltaSlot + 4;

// to := the input cursor, in a body whose operand stack holds stackDepth values.
void LoadInputCursor(Output* o, const RowLayout& row, int32_t stackDepth, int32_t to);

// EAX := input byte k of the current pixel (EAX the only register changed).
void LoadInputByte(Output* o, const RowLayout& row, int32_t stackDepth, int32_t k);

// EAX := the byte at EAX (a signed offset in bytes) + plane from the input
// cursor, in a body whose operand stack holds stackDepth values.
void LoadCursorByte(Output* o, const RowLayout& row, int32_t stackDepth, int32_t plane);

// EAX := the input image's byte at offset EAX (a signed 32-bit offset from
// inputPixels, the area's first pixel) + plane.
void LoadImageByte(Output* o, int32_t plane);

// The output byte of the plane := AL, at a body's end (the stack as at its start).
void StoreOutputByte(Output* o, const RowLayout& row, int32_t plane);

// to := the operand-stack value `above` slots above the top (0: the top), in 32 bits.
void LoadStackValue(Output* o, int32_t to, int32_t above);

}  // namespace x86_32
