// The x86-64 forms of the templates whose 32-bit forms do something else in
// 64-bit code, or could do with fewer registers a caller keeps, for the
// 64-bit module's translation. The forms of all other
// templates are their 32-bit ones, whose bytes do the same there
// (scripts/gen_tables.py holds every one to that). Each computes what its
// 32-bit form computes, for every operand: the operand stack's slots are 8
// bytes, of which the low 4 hold the value; the state's address is in RDI;
// an image address is the 64-bit inputPixels plus the sign-extended 32-bit
// offset the 32-bit form adds to it. They work in the registers the Win64
// convention leaves to a callee (RAX, RCX, RDX, R8 to R11), where the 32-bit
// forms had to take EBX, ESI and EBP ("src", "rad", "cnv", "rnd", the polar
// forms "d", "m", "c2d" and "c2m", and the operators): a row routine then
// keeps its own, for x and for the values its planes share. A first pop into
// RAX, RCX or RDX is one the translation can leave out, handing the value over.
// Cut out by scripts/gen_tables.py, by the labels x64_<template label>.

        .intel_syntax noprefix
        .text

#include "records/state_offsets.h"

// EAX raised to the field `low`, then lowered to the field `high` less 1.
.macro CLAMP_EAX low, high
        cmp eax, [rdi + \low]
        cmovl eax, [rdi + \low]
        mov r8d, [rdi + \high]
        sub r8d, 1
        cmp eax, r8d
        cmovg eax, r8d
.endm

x64_src:        // "src"(a, b, c): input byte at column a, row b, plane c, clamped to the area
        pop rcx                         // c
        mov edx, [rdi + S_Z]
        sub edx, [rdi + S_zmin]         // bytes per pixel
        sub ecx, [rdi + S_zmin]
        cmp ecx, edx                    // zmin <= c < Z as one unsigned test
        jae 7f
        pop rax                         // b
        cmp eax, [rdi + S_ymin]
        jl 5f
        cmp eax, [rdi + S_Y]
        jge 5f
1:      sub eax, [rdi + S_ymin]
        imul eax, [rdi + S_inputStride]
        add ecx, eax
        pop rax                         // a
        cmp eax, [rdi + S_xmin]
        jl 6f
        cmp eax, [rdi + S_X]
        jge 6f
2:      sub eax, [rdi + S_xmin]
        imul eax, edx
        add eax, ecx
        movsxd rax, eax
        add rax, [rdi + S_inputPixels]
        movzx eax, byte ptr [rax]
        jmp 9f
5:      CLAMP_EAX S_ymin, S_Y
        jmp 1b
6:      CLAMP_EAX S_xmin, S_X
        jmp 2b
7:      add rsp, 16                     // a plane outside the pixel: 0, nothing read
        xor eax, eax
9:      push rax
x64_src_end:

// EAX := the 64-bit product of cosTable[\angle & 1023] and R8D, with 14 bits
// taken off, rounded; \angle is changed, EDX clobbered.
.macro POLAR_STEP angle, angle64
        and \angle, 1023
        movsx eax, word ptr [rdi + \angle64*2 + S_cosTable]
        imul r8d
        add eax, 8191
        adc edx, 0
        shrd eax, edx, 14
.endm

x64_rad:        // "rad": input byte at angle a, length b from the centre, plane c
        pop rcx                         // c: a first pop the translation may leave out
        pop r8                          // b
        pop r10                         // a
        mov r11d, [rdi + S_Z]
        sub r11d, [rdi + S_zmin]        // bytes per pixel
        mov r9d, r10d
        POLAR_STEP r9d, r9              // r2x(a, b)
        mov edx, [rdi + S_X]
        sub edx, [rdi + S_xmin]
        shr edx, 1
        add eax, edx
        cdq
        not edx
        and eax, edx                    // below 0: 0
        mov edx, [rdi + S_X]
        sub edx, 1
        cmp eax, edx
        cmovg eax, edx                  // from X on: X - 1
        imul eax, r11d
        cmp ecx, r11d
        sbb r11d, r11d                  // -1 for a plane inside the pixel, else 0
        and ecx, r11d                   // outside: read plane 0, then mask to 0
        add ecx, eax
        sub r10d, 256
        POLAR_STEP r10d, r10            // r2y(a, b)
        mov edx, [rdi + S_Y]
        sub edx, [rdi + S_ymin]
        shr edx, 1
        add eax, edx
        cdq
        not edx
        and eax, edx
        mov edx, [rdi + S_Y]
        sub edx, 1
        cmp eax, edx
        cmovg eax, edx
        imul eax, [rdi + S_inputStride]
        add eax, ecx
        movsxd rax, eax
        add rax, [rdi + S_inputPixels]
        movzx eax, byte ptr [rax]
        and eax, r11d
        push rax
x64_rad_end:

// The binary operators with their right operand in ECX where the 32-bit
// forms take EBX: no operator then needs a register that a row routine
// keeps, which leaves those to x and to values the planes share.
.macro BINARY op
        pop rcx                         // b
        pop rax                         // a
        \op eax, ecx
        push rax
.endm

x64_plus:       // "+"(a, b), wrapping
        BINARY add
x64_plus_end:

x64_minus:      // "-"(a, b), wrapping
        BINARY sub
x64_minus_end:

x64_times:      // "*"(a, b): the low 32 bits of the product
        BINARY imul
x64_times_end:

x64_bit_and:    // "&"(a, b)
        BINARY and
x64_bit_and_end:

x64_bit_or:     // "|"(a, b)
        BINARY or
x64_bit_or_end:

x64_bit_xor:    // "^"(a, b)
        BINARY xor
x64_bit_xor_end:

// b popped into EAX and a into ECX, b compared with a, the mirrored condition set.
.macro COMPARISON set
        pop rax
        pop rcx
        cmp eax, ecx
        mov eax, 0
        \set al
        push rax
.endm

x64_eq:         // "=="(a, b)
        COMPARISON sete
x64_eq_end:

x64_ne:         // "!="(a, b)
        COMPARISON setne
x64_ne_end:

x64_lt:         // "<"(a, b): signed a < b, that is b > a
        COMPARISON setg
x64_lt_end:

x64_le:         // "<="(a, b): signed
        COMPARISON setge
x64_le_end:

x64_gt:         // ">"(a, b): signed
        COMPARISON setl
x64_gt_end:

x64_ge:         // ">="(a, b): signed
        COMPARISON setle
x64_ge_end:

x64_min:        // "min"(a, b): the smaller, signed
        pop rcx
        pop rax
        cmp eax, ecx
        cmovg eax, ecx
        push rax
x64_min_end:

x64_max:        // "max"(a, b): the larger, signed
        pop rcx
        pop rax
        cmp eax, ecx
        cmovl eax, ecx
        push rax
x64_max_end:

x64_choose:     // "?"(a, b, c): b if a is not 0, else c; no branch to mispredict
        pop rax                         // c
        pop rdx                         // b
        pop rcx                         // a
        test ecx, ecx
        cmovnz eax, edx
        push rax
x64_choose_end:

x64_not:        // "!"(a): 1 if a is 0, else 0
        pop rcx
        xor eax, eax
        test ecx, ecx
        sete al
        push rax
x64_not_end:

x64_and_also:   // "&&"(a, b): 1 if both are not 0
        pop rcx                         // b
        pop rdx                         // a
        xor eax, eax
        test ecx, ecx
        setne al
        test edx, edx
        cmovz eax, edx
        push rax
x64_and_also_end:

x64_or_else:    // "||"(a, b): 1 if either is not 0
        pop rcx                         // b
        pop rdx                         // a
        xor eax, eax
        or ecx, edx
        setne al
        push rax
x64_or_else_end:

// The divisors 0 and -1 take the short way (b + 1 is 0 or 1), as in 32 bits:
// a / 0 = 0, a / -1 = -a (wrapping), a % 0 = a % -1 = 0; idiv never traps.
x64_divide:     // "/"(a, b): a / b truncated toward zero; 0 if b is 0
        pop rcx
        pop rax
        lea edx, [rcx + 1]
        shr edx, 1
        jnz 1f
        imul eax, ecx
        jmp 2f
1:      cdq
        idiv ecx
2:      push rax
x64_divide_end:

x64_remainder:  // "%"(a, b): remainder of a / b, sign of a; 0 if b is 0
        pop rcx
        pop rax
        lea edx, [rcx + 1]
        shr edx, 1
        jnz 1f
        xor edx, edx
        jmp 2f
1:      cdq
        idiv ecx
2:      push rdx
x64_remainder_end:

// One neighbour at R9 + \step times the weight in the operand slot at \slot, into R8D.
.macro WEIGH step, slot
        movzx eax, byte ptr [r9 + \step]
        imul eax, [rsp + \slot]
        add r8d, eax
.endm

x64_cnv:        // "cnv": 3 x 3 weighted sum around the pixel, divided by d
        mov ecx, [rdi + S_Z]
        sub ecx, [rdi + S_zmin]         // bytes per pixel
        mov eax, [rdi + S_x]
        sub eax, [rdi + S_xmin]
        imul eax, ecx
        mov edx, [rdi + S_y]
        sub edx, [rdi + S_ymin]
        imul edx, [rdi + S_inputStride]
        add eax, edx
        add eax, [rdi + S_z]
        sub eax, [rdi + S_zmin]
        movsxd r9, eax
        add r9, [rdi + S_inputPixels]   // the pixel itself
        // Steps to the neighbours; 0 where the neighbour lies outside the
        // area, so that the nearest pixel inside stands in for it. The pixel
        // itself is inside (the pixel loop keeps it there), so unsigned
        // comparisons decide.
        mov eax, [rdi + S_xmin]
        cmp eax, [rdi + S_x]
        sbb r10d, r10d
        and r10d, ecx
        neg r10                         // left
        mov eax, [rdi + S_x]
        add eax, 1
        cmp eax, [rdi + S_X]
        sbb r11d, r11d
        and r11d, ecx                   // right
        mov eax, [rdi + S_ymin]
        cmp eax, [rdi + S_y]
        sbb edx, edx
        and edx, [rdi + S_inputStride]
        movsxd rdx, edx                 // up
        sub r9, rdx
        xor r8d, r8d
        WEIGH r10, 72                   // a1
        WEIGH 0, 64
        WEIGH r11, 56
        add r9, rdx
        WEIGH r10, 48
        WEIGH 0, 40                     // a5, the pixel itself
        WEIGH r11, 32
        mov eax, [rdi + S_y]
        add eax, 1
        cmp eax, [rdi + S_Y]
        sbb edx, edx
        and edx, [rdi + S_inputStride]
        movsxd rdx, edx                 // down
        add r9, rdx
        WEIGH r10, 24
        WEIGH 0, 16
        WEIGH r11, 8                    // a9
        mov eax, r8d
        pop rcx                         // d
        add rsp, 72
        lea edx, [rcx + 1]
        cmp edx, 1
        jbe 1f                          // d = 0 gives 0, d = -1 gives -sum (no trap)
        cdq
        idiv ecx
        jmp 2f
1:      imul eax, ecx
2:      push rax
x64_cnv_end:

x64_rnd:        // "rnd"(a, b): one step of the generator, then a + v mod (b - a + 1); 0 if b - a < 0
        pop rcx                         // b: a first pop the translation may leave out
        pop r8                          // a
        mov eax, [rdi + S_rndNext]      // low word rndNext, high word rndNextP
        add eax, 0x00010001
        cmp ax, 56
        jne 1f
        sub eax, 55                     // rndNext back to 1, the high word untouched
1:      cmp eax, 0x00380000             // rndNextP reached 56
        jb 2f
        sub eax, 0x00370000
2:      mov [rdi + S_rndNext], eax
        movzx edx, ax                   // rndNext
        shr eax, 16                     // rndNextP
        mov eax, [rdi + rax*4 + S_rndTable]
        neg eax
        add eax, [rdi + rdx*4 + S_rndTable]
        mov [rdi + rdx*4 + S_rndTable], eax     // v
        sub ecx, r8d
        jns 3f
        xor eax, eax
        jmp 4f
3:      add ecx, 1                      // n = b - a + 1, 1..2^31
        xor edx, edx
        div ecx                         // edx := v mod n, unsigned: n is not 0
        lea eax, [rdx + r8]             // a + v mod n, wrapping
4:      push rax
x64_rnd_end:

#define kDiagonal       0x6A0A0000      // 27146 << 16: (sqrt 2 - 1) * 65536, the factor for equal sides
#define kAtanScale      0xA2F966        // (t * kAtanScale) >> 32 == t * 512 / 205888 for every t < 65536

// The 32-bit forms' ANGLE and MAGNITUDE with R8 and R9 in place of EBX and
// ESI: the angle of (h = EAX, v = ECX) in -512..512, and the magnitude of
// (EAX, ECX), both already absolute; pushed. R8B collects the octant: bit 0
// reflect (256 - base), bit 1 turn (+256), bit 2 negate.
.macro ANGLE
        xor r8d, r8d
        test ecx, ecx
        jns 1f
        neg ecx
        mov r8b, 4
1:      test eax, eax
        jns 2f
        neg eax
        or r8b, 3
2:      cmp eax, ecx
        jae 3f
        xchg eax, ecx
        xor r8b, 1
3:      mov r9d, eax                    // hi
        xor eax, eax                    // base 0 for lo = 0 or q = 0
        jecxz 4f
        mov eax, 1024
        mul ecx
        div r9d                         // q = lo * 1024 / hi, 0..1024
        test eax, eax
        jz 4f
        movzx eax, word ptr [rdi + rax*2 + S_atanTable - 2]
        mov edx, kAtanScale
        mul edx
        xchg eax, edx                   // base = atanTable[q - 1] * 512 / 205888
4:      shr r8b, 1
        jnc 5f
        neg eax
        add eax, 256
5:      shr r8b, 1
        jnc 6f
        add eax, 256
6:      shr r8b, 1
        jnc 7f
        neg eax
7:      push rax
.endm

.macro MAGNITUDE
        cmp eax, ecx
        ja 1f
        xchg eax, ecx
1:      mov r8d, eax                    // hi
        mov eax, kDiagonal              // equal: the flags still hold the comparison
        je 2f
        mov eax, 1024
        mul ecx
        div r8d                         // q = lo * 1024 / hi, 0..1023
        movzx eax, word ptr [rdi + rax*2 + S_magTable]
        shl eax, 16
2:      mul r8d
        add edx, r8d                    // hi + (factor * hi) >> 16
        push rdx
.endm

x64_d:          // "d": angle of the pixel around column X/2, row Y/2
        mov eax, [rdi + S_X]
        sub eax, [rdi + S_xmin]
        shr eax, 1
        neg eax
        add eax, [rdi + S_x]
        mov ecx, [rdi + S_Y]
        sub ecx, [rdi + S_ymin]
        shr ecx, 1
        neg ecx
        add ecx, [rdi + S_y]
        ANGLE
x64_d_end:

x64_m:          // "m": distance of the pixel from column X/2, row Y/2 rounded up
        mov eax, [rdi + S_ymin]
        sub eax, [rdi + S_Y]
        sar eax, 1
        add eax, [rdi + S_y]
        cdq
        xor eax, edx
        sub eax, edx
        xchg eax, ecx
        mov eax, [rdi + S_xmin]
        sub eax, [rdi + S_X]
        sar eax, 1
        add eax, [rdi + S_x]
        cdq
        xor eax, edx
        sub eax, edx
        MAGNITUDE
x64_m_end:

x64_c2d:        // "c2d": angle of (a, b)
        pop rcx
        pop rax
        ANGLE
x64_c2d_end:

x64_c2m:        // "c2m": magnitude of (a, b)
        pop rax
        cdq
        xor eax, edx
        sub eax, edx
        xchg eax, ecx
        pop rax
        cdq
        xor eax, edx
        sub eax, edx
        MAGNITUDE
x64_c2m_end:
