// Translation forms: templates as the translation of a routine runs them,
// where the documented code could trap or where other code gives the same
// result faster. They compute the same as the code templates wherever those
// return, and a value where those would trap: "/" and "%" by -1 take the
// short way (-a and 0), "mix" and "scl" divide on magnitudes without a
// possible trap, "cnv" by -1 negates its sum. "rnd" divides in double
// precision, which the processor pipelines, where "div" holds it up; no form
// raises a floating-point condition other than an inexact result. "src" and
// "map" work in EAX, ECX and EDX alone, which leaves the callee-saved
// registers to the row routine around them. Cut out by
// scripts/gen_tables.py into the translator's table, by the labels
// x_<template label>.

        .intel_syntax noprefix
        .arch pentium4                  // cmov and SSE2
        .text

#include "records/state_offsets.h"

// eax := the 64-bit edx:eax divided by ebx (not 0), truncated toward zero. Works on magnitudes
// with unsigned divisions, so no quotient traps: a quotient of 2^32 or more leaves the low word
// of the dividend, one that fits 32 bits unsigned but not signed wraps. Clobbers ebx, ecx, edx.
.macro QUOTIENT64
        {load} mov ecx, edx
        {load} xor ecx, ebx             // bit 31: the quotient is negative
        {load} or ebx, ebx
        jns 1f
        neg ebx
1:      {load} or edx, edx
        jns 2f
        neg eax
        adc edx, 0
        neg edx
2:      {load} cmp edx, ebx
        jae 3f
        div ebx
3:      {load} or ecx, ecx
        jns 4f
        neg eax
4:
.endm

// The divisors 0 and -1 take the short way (b + 1 is 0 or 1), so that
// neither b = 0 nor -2147483648 / -1 reaches idiv: a / 0 = 0, a / -1 = -a (wrapping),
// a % 0 = a % -1 = 0.
x_divide:               // "/"(a, b): a / b truncated toward zero; 0 if b is 0
        pop ebx
        pop eax
        lea ecx, [ebx+1]
        shr ecx, 1
        jnz 1f
        imul eax, ebx
        jmp 2f
1:      cdq
        idiv ebx
2:      push eax
x_divide_end:

x_remainder:            // "%"(a, b): remainder of a / b, sign of a; 0 if b is 0
        pop ebx
        pop eax
        lea ecx, [ebx+1]
        shr ecx, 1
        jnz 1f
        {load} sub edx, edx
        jmp 2f
1:      cdq
        idiv ebx
2:      push edx
x_remainder_end:

x_mix:                  // "mix"(a, b, c, d): a c / d + b (d - c) / d, products in 64 bits; 0 if d is 0
        pop ebp                         // d
        pop ecx                         // c
        pop esi                         // b
        pop eax                         // a
        {load} or ebp, ebp
        jz 8f
        imul ecx                        // edx:eax := a c
        {load} sub ecx, ebp
        neg ecx
        push ecx                        // d - c
        {load} mov ebx, ebp
        QUOTIENT64
        xchg eax, esi                   // esi := a c / d, eax := b
        pop ecx
        imul ecx                        // edx:eax := b (d - c)
        {load} mov ebx, ebp
        QUOTIENT64
        {load} add eax, esi
        jmp 9f
8:      {load} sub eax, eax
9:      push eax
x_mix_end:

x_scl:                  // "scl"(a, b, c, d, e): d + (a - b)(e - d) / (c - b), 64-bit product; 0 if c = b
        pop esi                         // e
        pop ebp                         // d
        pop ebx                         // c
        pop ecx                         // b
        pop eax                         // a
        {load} sub ebx, ecx             // c - b
        jz 8f
        {load} sub eax, ecx             // a - b
        {load} sub esi, ebp             // e - d
        imul esi
        QUOTIENT64
        {load} add eax, ebp
        jmp 9f
8:      {load} sub eax, eax
9:      push eax
x_scl_end:

x_cnv:          // "cnv": 3 x 3 weighted sum around the pixel, divided by d
        mov ebp, [edi + S_Z]
        sub ebp, [edi + S_zmin]         // bytes per pixel
        mov esi, [edi + S_x]
        sub esi, [edi + S_xmin]
        imul esi, ebp
        mov eax, [edi + S_y]
        sub eax, [edi + S_ymin]
        imul eax, [edi + S_inputStride]
        add esi, eax
        add esi, [edi + S_inputPixels]
        mov eax, [edi + S_z]
        sub eax, [edi + S_zmin]
        add esi, eax                    // the pixel itself
        // Steps to the neighbours; 0 where the neighbour lies outside the
        // area, so that the nearest pixel inside stands in for it. The pixel
        // itself is inside (the pixel loop keeps it there), so unsigned
        // comparisons decide.
        mov eax, [edi + S_xmin]
        cmp eax, [edi + S_x]
        sbb ebx, ebx
        and ebx, ebp
        neg ebx                         // left
        mov eax, [edi + S_x]
        inc eax
        cmp eax, [edi + S_X]
        sbb ecx, ecx
        and ecx, ebp                    // right
        mov eax, [edi + S_ymin]
        cmp eax, [edi + S_y]
        sbb edx, edx
        and edx, [edi + S_inputStride]  // up
        sub esi, edx
        movzx ebp, byte ptr [esi + ebx]
        imul ebp, [esp + 36]            // a1
        movzx eax, byte ptr [esi]
        imul eax, [esp + 32]
        add ebp, eax
        movzx eax, byte ptr [esi + ecx]
        imul eax, [esp + 28]
        add ebp, eax
        add esi, edx
        movzx eax, byte ptr [esi + ebx]
        imul eax, [esp + 24]
        add ebp, eax
        movzx eax, byte ptr [esi]
        imul eax, [esp + 20]            // a5, the pixel itself
        add ebp, eax
        movzx eax, byte ptr [esi + ecx]
        imul eax, [esp + 16]
        add ebp, eax
        mov eax, [edi + S_y]
        inc eax
        cmp eax, [edi + S_Y]
        sbb edx, edx
        and edx, [edi + S_inputStride]  // down
        add esi, edx
        movzx eax, byte ptr [esi + ebx]
        imul eax, [esp + 12]
        add ebp, eax
        movzx eax, byte ptr [esi]
        imul eax, [esp + 8]
        add ebp, eax
        movzx eax, byte ptr [esi + ecx]
        imul eax, [esp + 4]             // a9
        add eax, ebp
        pop ecx                         // d
        add esp, 36
        lea edx, [ecx + 1]
        cmp edx, 1
        jbe 1f                          // d = 0 gives 0, d = -1 gives -sum (no trap)
        cdq
        idiv ecx
        jmp 2f
1:      imul eax, ecx
2:      push eax
x_cnv_end:

// The unsigned 32-bit value in \reg as a double in \xmm, exactly, with \two52
// holding 2^52: the value is put under the mantissa of 2^52, then 2^52 is taken
// off again.
.macro UNSIGNED_TO_DOUBLE xmm, reg, two52
        movd \xmm, \reg
        por \xmm, \two52
        subsd \xmm, \two52
.endm

// 2^52 as a double, in \xmm, through \reg.
.macro TWO52 xmm, reg
        mov \reg, 0x43300000
        movd \xmm, \reg
        psllq \xmm, 32
.endm

x_rnd:          // "rnd"(a, b): one step of the generator, then a + v mod (b - a + 1); 0 if b - a < 0
        pop ebx                         // b
        pop ecx                         // a
        mov eax, [edi + S_rndNext]      // low word rndNext, high word rndNextP
        add eax, 0x00010001
        cmp ax, 56
        jne 1f
        sub eax, 55                     // rndNext back to 1, the high word untouched
1:      cmp eax, 0x00380000             // rndNextP reached 56
        jb 2f
        sub eax, 0x00370000
2:      mov [edi + S_rndNext], eax
        movzx edx, ax                   // rndNext
        shr eax, 16                     // rndNextP
        mov eax, [edi + eax*4 + S_rndTable]
        neg eax
        add eax, [edi + edx*4 + S_rndTable]
        mov [edi + edx*4 + S_rndTable], eax     // v
        sub ebx, ecx
        jns 3f
        xor eax, eax
        jmp 4f
3:      inc ebx                         // n = b - a + 1, 1..2^31
        // v mod n without div: the quotient in double precision lies within
        // a unit of v / n (v < 2^32, n < 2^31) in any rounding mode, so
        // rounded to an integer it is q or q + 1, and a remainder below 0
        // gets n back. n = 2^31 converts as -2^31: whatever the quotient,
        // v - q n keeps the low 31 bits of v and the correction clears the top one.
        TWO52 xmm2, edx
        UNSIGNED_TO_DOUBLE xmm0, eax, xmm2
        pxor xmm1, xmm1                 // no wait for the register's last value
        cvtsi2sd xmm1, ebx
        divsd xmm0, xmm1
        addsd xmm0, xmm2                // 2^52 + the rounded quotient: its low word
        movd edx, xmm0
        imul edx, ebx
        sub eax, edx                    // v - q n, in -n..n - 1
        cdq
        and edx, ebx
        add eax, edx
        add eax, ecx
4:      push eax
x_rnd_end:

// EAX raised to the field `low`, then lowered to the field `high` less 1; EDX kept.
.macro CLAMP_EAX low, high
        cmp eax, [edi + \low]
        cmovl eax, [edi + \low]
        push edx
        mov edx, [edi + \high]
        dec edx
        cmp eax, edx
        cmovg eax, edx
        pop edx
.endm

x_src:          // "src"(a, b, c): input byte at column a, row b, plane c, clamped to the area
        // In EAX, ECX and EDX alone, so that a row routine keeps its own
        // registers; a coordinate inside the area takes no clamping.
        pop ecx                         // c
        mov edx, [edi + S_Z]
        sub edx, [edi + S_zmin]         // bytes per pixel
        sub ecx, [edi + S_zmin]
        cmp ecx, edx                    // zmin <= c < Z as one unsigned test
        jae 7f
        pop eax                         // b
        cmp eax, [edi + S_ymin]
        jl 5f
        cmp eax, [edi + S_Y]
        jge 5f
1:      sub eax, [edi + S_ymin]
        imul eax, [edi + S_inputStride]
        add ecx, eax
        pop eax                         // a
        cmp eax, [edi + S_xmin]
        jl 6f
        cmp eax, [edi + S_X]
        jge 6f
2:      sub eax, [edi + S_xmin]
        imul eax, edx
        add eax, ecx
        add eax, [edi + S_inputPixels]
        movzx eax, byte ptr [eax]
        jmp 9f
5:      CLAMP_EAX S_ymin, S_Y
        jmp 1b
6:      CLAMP_EAX S_xmin, S_X
        jmp 2b
7:      add esp, 8                      // a plane outside the pixel: 0, nothing read
        xor eax, eax
9:      push eax
x_src_end:

x_map:          // "map"(a, b): mapTable[a][b clamped to 0..255]; 0 if a is outside 0..3
        pop edx                         // b
        pop ecx                         // a
        xor eax, eax
        cmp ecx, 3
        ja 1f                           // below 0 or above 3
        test edx, edx
        cmovs edx, eax                  // b below 0: 0
        mov eax, 255
        cmp edx, eax
        cmovg edx, eax                  // above 255: 255
        shl ecx, 8
        add ecx, edx
        movzx eax, byte ptr [edi + ecx + S_mapTable]
1:      push eax
x_map_end:
