// Geometry and sampling templates: polar coordinates, trigonometry by table,
// and the reads of the input image ("src", "rad", "cnv").
//
// Every block addresses the filter state through EDI, pops its operands and
// pushes one result. Magnitudes are taken unsigned after the absolute value
// (|-2147483648| is 2^31) and the ratio lo * 1024 / hi is formed in 64 bits,
// so huge coordinates give a defined result and no division can trap.
// Padding (.nops) keeps a block at its table length where the code came out
// shorter.

        .intel_syntax noprefix
        .arch pentiumpro                // cmov, and long nops for the padding
        .text

#include "records/state_offsets.h"

#define kDiagonal       0x6A0A0000      // 27146 << 16: (sqrt 2 - 1) * 65536, the factor for equal sides
#define kAtanScale      0xA2F966        // (t * kAtanScale) >> 32 == t * 512 / 205888 for every t < 65536

// Angle of (h = EAX, v = ECX) in -512..512, pushed. BL collects the octant:
// bit 0 reflect (256 - base), bit 1 turn (+256), bit 2 negate.
.macro ANGLE
        xor ebx, ebx
        test ecx, ecx
        jns 1f
        neg ecx
        mov bl, 4
1:      test eax, eax
        jns 2f
        neg eax
        or bl, 3
2:      cmp eax, ecx
        jae 3f
        xchg eax, ecx
        xor bl, 1
3:      mov esi, eax                    // hi
        xor eax, eax                    // base 0 for lo = 0 or q = 0
        jecxz 4f
        mov eax, 1024
        mul ecx
        div esi                         // q = lo * 1024 / hi, 0..1024
        test eax, eax
        jz 4f
        movzx eax, word ptr [edi + eax*2 + S_atanTable - 2]
        mov edx, kAtanScale
        mul edx
        xchg eax, edx                   // base = atanTable[q - 1] * 512 / 205888
4:      shr bl, 1
        jnc 5f
        neg eax
        add eax, 256
5:      shr bl, 1
        jnc 6f
        add eax, 256
6:      shr bl, 1
        jnc 7f
        neg eax
7:      push eax
.endm

// Magnitude of (EAX, ECX), both already absolute, pushed.
.macro MAGNITUDE
        cmp eax, ecx
        ja 1f
        xchg eax, ecx
1:      mov ebx, eax                    // hi
        mov eax, kDiagonal              // equal: the flags still hold the comparison
        je 2f
        mov eax, 1024
        mul ecx
        div ebx                         // q = lo * 1024 / hi, 0..1023
        movzx eax, word ptr [edi + eax*2 + S_magTable]
        shl eax, 16
2:      mul ebx
        add edx, ebx                    // hi + (factor * hi) >> 16
        push edx
.endm

// cosTable[|EAX| & 1023], sign-extended, into \dest; clobbers EDX. With
// shift=1 EDX takes the sign of EAX by a shift instead of cdq (the bytes of
// "sin" and "cos").
.macro COS_ENTRY dest, shift=0
        .if \shift
        mov edx, eax
        sar edx, 31
        .else
        cdq
        .endif
        xor eax, edx
        sub eax, edx
        and eax, 1023
        movsx \dest, word ptr [edi + eax*2 + S_cosTable]
.endm

// r2x/r2y core: (EBX * cosTable[\angle & 1023] + 8191) >> 14, low 32 bits,
// in EAX; the product is 64-bit, so no length overflows.
.macro POLAR_STEP angle
        and \angle, 1023
        movsx eax, word ptr [edi + \angle*2 + S_cosTable]
        imul ebx
        add eax, 8191
        adc edx, 0
        shrd eax, edx, 14
.endm

t_d:            // "d": angle of the pixel around column X/2, row Y/2
        mov eax, [edi + S_X]
        sub eax, [edi + S_xmin]
        shr eax, 1
        neg eax
        add eax, [edi + S_x]
        mov ecx, [edi + S_Y]
        sub ecx, [edi + S_ymin]
        shr ecx, 1
        neg ecx
        add ecx, [edi + S_y]
        ANGLE
        .nops 2
t_d_end:

t_m:            // "m": distance of the pixel from column X/2, row Y/2 rounded up
        mov eax, [edi + S_ymin]
        sub eax, [edi + S_Y]
        sar eax, 1
        add eax, [edi + S_y]
        cdq
        xor eax, edx
        sub eax, edx
        xchg eax, ecx
        mov eax, [edi + S_xmin]
        sub eax, [edi + S_X]
        sar eax, 1
        add eax, [edi + S_x]
        cdq
        xor eax, edx
        sub eax, edx
        MAGNITUDE
        .nops 5
t_m_end:

t_M:            // "M": distance from the centre to the corner (X/2, Y/2)
        mov eax, [edi + S_X]
        sub eax, [edi + S_xmin]
        sar eax, 1
        mov ecx, [edi + S_Y]
        sub ecx, [edi + S_ymin]
        sar ecx, 1
        // The magnitude as MAGNITUDE forms it, in fewer bytes: lo * 1024 in 32 bits
        // (exact for areas below 2^22 pixels across; beyond, q stays below 1024)
        // and the table entry loaded straight into the high half.
        cmp eax, ecx
        ja 1f
        xchg eax, ecx
1:      mov ebx, eax
        mov eax, kDiagonal
        je 2f
        shl ecx, 10
        xchg eax, ecx
        xor edx, edx
        div ebx
        mov eax, [edi + eax*2 + S_magTable - 2]
        xor ax, ax
2:      mul ebx
        add edx, ebx
        push edx
t_M_end:

t_c2d:          // "c2d": angle of (a, b)
        pop ecx
        pop eax
        ANGLE
        .nops 6
t_c2d_end:

t_c2m:          // "c2m": magnitude of (a, b)
        pop eax
        cdq
        xor eax, edx
        sub eax, edx
        xchg eax, ecx
        pop eax
        cdq
        xor eax, edx
        sub eax, edx
        MAGNITUDE
        .nops 5
t_c2m_end:

t_r2x:          // "r2x": column offset of angle a at length b
        pop ebx
        pop ecx
        POLAR_STEP ecx
        push eax
t_r2x_end:

t_r2y:          // "r2y": row offset of angle a at length b
        pop ebx
        pop ecx
        sub ecx, 256
        POLAR_STEP ecx
        push eax
t_r2y_end:

t_sin:          // "sin": sine of angle a, scale 512: the cosine of a - 256
        pop eax
        sub eax, 256
        COS_ENTRY eax, shift=1
        sar eax, 5
        push eax
t_sin_end:

t_cos:          // "cos": cosine of angle a, scale 512
        pop eax
        COS_ENTRY eax, shift=1
        sar eax, 5
        push eax
t_cos_end:

t_tan:          // "tan": tangent of angle a, scale 1024; 0 where the cosine is 0
        pop eax
        mov ecx, eax
        COS_ENTRY ebx                   // c
        mov eax, ecx
        sub eax, 256
        COS_ENTRY eax                   // s
        shl eax, 10
        test ebx, ebx
        cmovz eax, ebx
        jz 1f
        cdq
        idiv ebx                        // |s * 1024 / c| < 2^24, cannot trap
1:      push eax
t_tan_end:

t_src:          // "src": input byte at column a, row b, plane c, clamped to the area
        pop ecx
        pop ebx
        pop eax
        mov edx, [edi + S_Z]
        sub edx, [edi + S_zmin]         // bytes per pixel
        sub ecx, [edi + S_zmin]
        cmp ecx, edx                    // zmin <= c < Z as one unsigned test
        sbb ebp, ebp                    // -1 inside, 0 outside
        and ecx, ebp                    // outside: read plane zmin, then mask to 0
        cmp eax, [edi + S_xmin]
        cmovl eax, [edi + S_xmin]
        mov esi, [edi + S_X]
        dec esi
        cmp eax, esi
        cmovg eax, esi
        sub eax, [edi + S_xmin]
        imul eax, edx
        add ecx, eax
        cmp ebx, [edi + S_ymin]
        cmovl ebx, [edi + S_ymin]
        mov esi, [edi + S_Y]
        dec esi
        cmp ebx, esi
        cmovg ebx, esi
        sub ebx, [edi + S_ymin]
        imul ebx, [edi + S_inputStride]
        add ecx, ebx
        add ecx, [edi + S_inputPixels]
        movzx eax, byte ptr [ecx]
        and eax, ebp
        push eax
        .nops 12
t_src_end:

t_rad:          // "rad": input byte at angle a, length b from the centre, plane c
        pop edx
        pop ebx
        pop esi
        push edx                        // c waits on the stack
        mov ebp, [edi + S_Z]
        sub ebp, [edi + S_zmin]         // bytes per pixel
        mov ecx, esi
        POLAR_STEP ecx                  // r2x(a, b)
        mov edx, [edi + S_X]
        sub edx, [edi + S_xmin]
        shr edx, 1
        add eax, edx
        cdq
        not edx
        and eax, edx                    // below 0: 0
        mov edx, [edi + S_X]
        dec edx
        cmp eax, edx
        cmovg eax, edx                  // from X on: X - 1
        imul eax, ebp
        pop ecx
        cmp ecx, ebp
        sbb ebp, ebp                    // -1 for a plane inside the pixel, else 0
        and ecx, ebp                    // outside: read plane 0, then mask to 0
        add ecx, eax
        sub esi, 256
        POLAR_STEP esi                  // r2y(a, b)
        mov edx, [edi + S_Y]
        sub edx, [edi + S_ymin]
        shr edx, 1
        add eax, edx
        cdq
        not edx
        and eax, edx
        mov edx, [edi + S_Y]
        dec edx
        cmp eax, edx
        cmovg eax, edx
        imul eax, [edi + S_inputStride]
        add eax, ecx
        add eax, [edi + S_inputPixels]
        movzx eax, byte ptr [eax]
        and eax, ebp
        push eax
        .nops 3
t_rad_end:

t_cnv:          // "cnv": 3 x 3 weighted sum around the pixel, divided by d; 0 if d is 0
        mov ecx, [edi + S_Z]
        sub ecx, [edi + S_zmin]         // bytes per pixel
        mov eax, [edi + S_x]
        mov edx, eax
        sub eax, [edi + S_xmin]
        mov esi, eax
        imul esi, ecx                   // (x - xmin) * bytes per pixel
        // Steps to the neighbours; 0 where the neighbour lies outside the
        // area, so that the nearest pixel inside stands in for it. The pixel
        // itself is inside (the pixel loop keeps it there).
        neg eax                         // CF: x > xmin
        sbb ebx, ebx
        and ebx, ecx
        neg ebx                         // left
        inc edx
        cmp edx, [edi + S_X]
        sbb edx, edx
        and ecx, edx                    // right
        mov ebp, [edi + S_inputStride]
        mov eax, [edi + S_y]
        lea edx, [eax + 1]
        cmp edx, [edi + S_Y]
        sbb edx, edx
        and edx, ebp                    // down
        push edi                        // EDI serves the row loop, which hands it back
        push edx
        sub eax, [edi + S_ymin]
        mov edx, eax
        imul edx, ebp
        add esi, edx
        neg eax                         // CF: y > ymin
        sbb eax, eax
        and eax, ebp                    // up
        add esi, [edi + S_inputPixels]
        add esi, [edi + S_z]
        sub esi, [edi + S_zmin]         // the pixel itself
        sub esi, eax                    // the one above it
        push eax
        // Three rows from the top, three weights each: a1 is at [ebp + 48]
        // for the first row. After each row the next step comes off the
        // stack: up, down, and after the last row the saved EDI.
        mov ebp, esp
        mov edi, ecx
        push 3
        pop ecx
        xor edx, edx
1:      movzx eax, byte ptr [esi + ebx]
        imul eax, [ebp + 48]
        add edx, eax
        movzx eax, byte ptr [esi]
        imul eax, [ebp + 44]
        add edx, eax
        movzx eax, byte ptr [esi + edi]
        imul eax, [ebp + 40]
        add edx, eax
        sub ebp, 12
        pop eax
        add esi, eax
        loop 1b
        mov edi, eax
        pop ecx                         // d
        add esp, 36
        xchg eax, edx
        jecxz 2f
        cdq
        idiv ecx                        // traps on -2147483648 / -1; the translation form does not
        jmp 3f
2:      xchg eax, ecx
3:      push eax
        .nops 187 - (. - t_cnv)
t_cnv_end:
