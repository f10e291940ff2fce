// Code templates of the structure, the operators, pixel values, constants, coordinates and the
// plain functions. Each runs with EDI at the FilterState and works on the processor stack.

        .intel_syntax noprefix
        .text

#include "records/state_offsets.h"

// --- Structure -------------------------------------------------------------------------------

t_error:                // "error": return 0 at once, nothing pushed
        {load} sub eax, eax
        ret
t_error_end:

t_prolog:               // "prolog": save EBP, ESI, EDI and ESP; EDI := the FilterState argument
        push ebp
        push esi
        push edi
        push esp
        mov edi, [esp+0x14]
t_prolog_end:

t_epilog:               // "epilog": EAX := the value on top; restore the stack and registers
        pop eax
        pop esp
        pop edi
        pop esi
        pop ebp
        ret
t_epilog_end:

t_number:               // "number": opcode of push imm32; the compiler appends the value
        .byte 0x68
t_number_end:

t_comma:                // ",": drop the value on top
        pop eax
t_comma_end:

// --- Operators: a is deeper on the stack, b on top --------------------------------------------

t_choose:               // "?"(a, b, c): b if a is not 0, else c
        pop eax
        pop ebx
        pop ecx
        cmp ecx, 0
        je 1f
        {load} mov eax, ebx
1:      push eax
t_choose_end:

t_not:                  // "!"(a): 1 if a is 0, else 0
        pop eax
        {load} sub ebx, ebx
        {load} or eax, eax
        sete bl
        push ebx
t_not_end:

t_and_also:             // "&&"(a, b): 1 if both are not 0
        pop eax
        pop ebx
        mov ecx, 0
        cmp eax, 0
        je 1f
        cmp ebx, 0
        setne cl
1:      push ecx
t_and_also_end:

t_or_else:              // "||"(a, b): 1 if either is not 0
        pop eax
        pop ebx
        mov ecx, 1
        cmp eax, 0
        jne 1f
        cmp ebx, 0
        setne cl
1:      push ecx
t_or_else_end:

t_complement:           // "~"(a): bitwise complement
        pop eax
        not eax
        push eax
t_complement_end:

t_bit_and:              // "&"(a, b)
        pop ebx
        pop eax
        {load} and eax, ebx
        push eax
t_bit_and_end:

t_bit_or:               // "|"(a, b)
        pop ebx
        pop eax
        {load} or eax, ebx
        push eax
t_bit_or_end:

t_bit_xor:              // "^"(a, b)
        pop ebx
        pop eax
        {load} xor eax, ebx
        push eax
t_bit_xor_end:

// Comparisons pop b into EAX and a into EBX, compare b with a, and set the mirrored condition.
.macro COMPARISON set
        pop eax
        pop ebx
        {load} cmp eax, ebx
        mov eax, 0
        \set al
        push eax
.endm

t_eq:                   // "=="(a, b)
        COMPARISON sete
t_eq_end:

t_ne:                   // "!="(a, b)
        COMPARISON setne
t_ne_end:

t_lt:                   // "<"(a, b): signed a < b, that is b > a
        COMPARISON setg
t_lt_end:

t_le:                   // "<="(a, b): signed
        COMPARISON setge
t_le_end:

t_gt:                   // ">"(a, b): signed
        COMPARISON setl
t_gt_end:

t_ge:                   // ">="(a, b): signed
        COMPARISON setle
t_ge_end:

t_shl:                  // "<<"(a, b): a shifted left by b mod 32
        pop ecx
        pop eax
        shl eax, cl
        push eax
t_shl_end:

t_shr:                  // ">>"(a, b): a shifted right logically by b mod 32
        pop ecx
        pop eax
        shr eax, cl
        push eax
t_shr_end:

t_negate:               // "negate"(a): -a, wrapping
        pop eax
        neg eax
        push eax
t_negate_end:

t_plus:                 // "+"(a, b), wrapping
        pop ebx
        pop eax
        {load} add eax, ebx
        push eax
t_plus_end:

t_minus:                // "-"(a, b), wrapping
        pop ebx
        pop eax
        {load} sub eax, ebx
        push eax
t_minus_end:

t_times:                // "*"(a, b): the low 32 bits of the product
        pop ebx
        pop eax
        imul eax, ebx
        push eax
t_times_end:

// Division and remainder: by 0 they give 0. The quotient -2147483648 / -1 does not fit, and idiv
// traps on it; the routine that runs is the translation, whose forms give -2147483648 and 0 there.
t_divide:               // "/"(a, b): a / b truncated toward zero; 0 if b is 0
        pop ebx
        pop eax
        {load} or ebx, ebx
        jnz 1f
        {load} sub eax, eax
        jmp 2f
1:      cdq
        idiv ebx
2:      push eax
t_divide_end:

t_remainder:            // "%"(a, b): remainder of a / b, sign of a; 0 if b is 0
        pop ebx
        pop eax
        {load} or ebx, ebx
        jnz 1f
        {load} sub edx, edx
        jmp 2f
1:      cdq
        idiv ebx
2:      push edx
t_remainder_end:

// --- Pixel values ----------------------------------------------------------------------------

t_r:                    // "r": pixel[0]
        mov eax, [edi+S_pixel]
        push eax
t_r_end:

t_g:                    // "g": pixel[1]
        mov eax, [edi+S_pixel+4]
        push eax
t_g_end:

t_b:                    // "b": pixel[2]
        mov eax, [edi+S_pixel+8]
        push eax
t_b_end:

t_a:                    // "a": pixel[3]
        mov eax, [edi+S_pixel+12]
        push eax
t_a_end:

t_c:                    // "c": pixel[z - zmin], the plane being computed
        mov eax, [edi+S_z]
        sub eax, [edi+S_zmin]
        mov eax, [edi+eax*4+S_pixel]
        push eax
t_c_end:

// Weighted sums of r, g, b divided by 256, truncated toward zero: a negative sum gets 255
// added before the arithmetic shift. Long no-ops keep the block at its table length.
.macro WEIGHTED start, length, wr, wg, wb
        imul eax, [edi+S_pixel], \wr
        imul ebx, [edi+S_pixel+4], \wg
        {load} add eax, ebx
        imul ebx, [edi+S_pixel+8], \wb
        {load} add eax, ebx
        cdq
        movzx edx, dl
        {load} add eax, edx
        sar eax, 8
        push eax
        .nops \length - (. - \start)
.endm

t_i:                    // "i": (76 r + 150 g + 29 b) / 256
        WEIGHTED t_i, 55, 76, 150, 29
t_i_end:

t_u:                    // "u": (-19 r - 37 g + 56 b) / 256
        WEIGHTED t_u, 51, -19, -37, 56
t_u_end:

t_v:                    // "v": (78 r - 65 g - 13 b) / 256
        WEIGHTED t_v, 39, 78, -65, -13
t_v_end:

// --- Constants -------------------------------------------------------------------------------

.macro CONSTANT value
        mov eax, \value
        push eax
.endm

t_R:                    // "R": 255
        CONSTANT 255
t_R_end:
t_G:                    // "G": 255
        CONSTANT 255
t_G_end:
t_B:                    // "B": 255
        CONSTANT 255
t_B_end:
t_A:                    // "A": 255
        CONSTANT 255
t_A_end:
t_I:                    // "I": 255
        CONSTANT 255
t_I_end:
t_U:                    // "U": 255
        CONSTANT 255
t_U_end:
t_V:                    // "V": 255
        CONSTANT 255
t_V_end:
t_C:                    // "C": 255
        CONSTANT 255
t_C_end:
t_D:                    // "D": 1024, a full turn
        CONSTANT 1024
t_D_end:

// --- Coordinates -----------------------------------------------------------------------------

.macro FIELD offset
        mov eax, [edi+\offset]
        push eax
.endm

t_x:                    // "x": current column
        FIELD S_x
t_x_end:
t_y:                    // "y": current row
        FIELD S_y
t_y_end:
t_z:                    // "z": plane being computed
        FIELD S_z
t_z_end:
t_X:                    // "X": number of columns
        FIELD S_X
t_X_end:
t_Y:                    // "Y": number of rows
        FIELD S_Y
t_Y_end:
t_Z:                    // "Z": number of planes
        FIELD S_Z
t_Z_end:
t_xmin:                 // "xmin"
        FIELD S_xmin
t_xmin_end:
t_ymin:                 // "ymin"
        FIELD S_ymin
t_ymin_end:
t_zmin:                 // "zmin"
        FIELD S_zmin
t_zmin_end:

t_rmin:                 // "rmin": 0
        {load} sub eax, eax
        push eax
t_rmin_end:

t_tmax:                 // "tmax": 1
        CONSTANT 1
t_tmax_end:

// --- Plain functions -------------------------------------------------------------------------

t_min:                  // "min"(a, b): the smaller, signed
        pop ebx
        pop eax
        {load} cmp eax, ebx
        jle 1f
        {load} mov eax, ebx
1:      push eax
t_min_end:

t_max:                  // "max"(a, b): the larger, signed
        pop ebx
        pop eax
        {load} cmp eax, ebx
        jge 1f
        {load} mov eax, ebx
1:      push eax
t_max_end:

t_abs:                  // "abs"(a): |a|; |-2147483648| stays -2147483648
        pop eax
        cdq
        {load} xor eax, edx
        {load} sub eax, edx
        push eax
t_abs_end:

t_add:                  // "add"(a, b, c): min(a + b, c), the sum wrapping
        pop ecx
        pop ebx
        pop eax
        {load} add eax, ebx
        {load} cmp eax, ecx
        jle 1f
        {load} mov eax, ecx
1:      push eax
t_add_end:

t_sub:                  // "sub"(a, b, c): max(a - b, c), the difference wrapping
        pop ecx
        pop ebx
        pop eax
        {load} sub eax, ebx
        {load} cmp eax, ecx
        jge 1f
        {load} mov eax, ecx
1:      push eax
t_sub_end:

t_dif:                  // "dif"(a, b): |a - b|
        pop ebx
        pop eax
        {load} sub eax, ebx
        cdq
        {load} xor eax, edx
        {load} sub eax, edx
        push eax
t_dif_end:

// "mix" and "scl" form their products in 64 bits and divide them with idiv, which traps on a
// quotient that does not fit 32 bits; their translation forms return a value there instead.
// Long no-ops keep each block at its table length.
t_mix:                  // "mix"(a, b, c, d): a c / d + b (d - c) / d, products in 64 bits; 0 if d is 0
        pop ebx                         // d
        pop ecx                         // c
        pop esi                         // b
        pop eax                         // a
        {load} or ebx, ebx
        jz 8f
        imul ecx                        // edx:eax := a c
        idiv ebx
        xchg eax, esi                   // esi := a c / d, eax := b
        {load} sub ecx, ebx
        neg ecx                         // d - c
        imul ecx                        // edx:eax := b (d - c)
        idiv ebx
        {load} add eax, esi
        jmp 9f
8:      {load} sub eax, eax
9:      push eax
        .nops 32 - (. - t_mix)
t_mix_end:

t_scl:                  // "scl"(a, b, c, d, e): d + (a - b)(e - d) / (c - b), 64-bit product; 0 if c = b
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
        idiv ebx
        {load} add eax, ebp
        jmp 9f
8:      {load} sub eax, eax
9:      push eax
        .nops 39 - (. - t_scl)
t_scl_end:

t_sqr:                  // "sqr"(a): floor of the square root by Newton steps; a <= 1 unchanged
        pop ebx
        cmp ebx, 1
        jle 2f
        {load} mov ecx, ebx             // a
        shr ebx, 1                      // g := a / 2
        mov eax, 2                      // q
1:      {load} cmp ebx, eax
        jle 2f
        {load} mov eax, ecx
        cdq
        div ebx                         // q := a / g
        {load} add ebx, eax
        shr ebx, 1                      // g := (g + q) / 2
        jmp 1b
2:      push ebx
t_sqr_end:

// "rnd"(a, b): one step of the subtractive generator, then a + v mod (b - a + 1), or 0 when
// b - a is negative. rndNext and rndNextP are read and written together as one double word.
t_rnd:
        mov eax, [edi+S_rndNext]          // low word rndNext, high word rndNextP
        add eax, 0x00010001
        cmp ax, 56
        jne 1f
        mov ax, 1
1:      cmp eax, 0x00380000             // rndNextP reached 56
        jb 2f
        sub eax, 0x00370000
2:      mov [edi+S_rndNext], eax
        movzx ecx, ax                   // rndNext
        shr eax, 16                     // rndNextP
        mov edx, [edi+ecx*4+S_rndTable]
        sub edx, [edi+eax*4+S_rndTable]
        mov [edi+ecx*4+S_rndTable], edx   // v
        pop ebx                         // b
        pop ecx                         // a
        {load} mov eax, edx
        {load} sub edx, edx
        {load} sub ebx, ecx
        js 3f
        inc ebx
        div ebx                         // edx := v mod (b - a + 1), unsigned
        {load} add edx, ecx
3:      push edx
t_rnd_end:

t_rst:                  // "rst"(a): rstSeed := a; result 0
        pop eax
        mov [edi+S_rstSeed], eax
        {load} sub eax, eax
        push eax
t_rst_end:

t_ctl:                  // "ctl"(a): ctl[a], 0 if a is outside 0..7
        pop ebx
        {load} sub eax, eax
        {load} or ebx, ebx
        jl 1f
        cmp ebx, 7
        jg 1f
        mov eax, [edi+ebx*4+S_ctl]
1:      push eax
t_ctl_end:

t_val:                  // "val"(a, b, c): b + ctl[a] (c - b) / 255, 32-bit product; 0 if a is outside 0..7
        pop ecx                         // c
        pop esi                         // b
        pop ebx                         // a
        {load} sub eax, eax
        {load} or ebx, ebx
        jl 1f
        cmp ebx, 7
        jg 1f
        {load} sub ecx, esi
        mov eax, [edi+ebx*4+S_ctl]
        imul eax, ecx
        mov ecx, 255
        cdq
        idiv ecx
        {load} add eax, esi
1:      push eax
t_val_end:

t_map:                  // "map"(a, b): mapTable[a][b clamped to 0..255]; 0 if a is outside 0..3
        pop ebx                         // b
        pop ecx                         // a
        mov eax, 0
        {load} or ecx, ecx
        jl 3f
        cmp ecx, 3
        jg 3f
        {load} or ebx, ebx
        jge 1f
        {load} sub ebx, ebx
1:      cmp ebx, 255
        jle 2f
        mov ebx, 255
2:      shl ecx, 8
        {load} add ebx, ecx
        mov al, [edi+ebx+S_mapTable]
3:      push eax
t_map_end:

t_get:                  // "get"(a): cells[a]; a itself if a is outside 0..255
        pop eax
        {load} or eax, eax
        jl 1f
        cmp eax, 255
        jg 1f
        mov eax, [edi+eax*4+S_cells]
1:      push eax
t_get_end:

t_put:                  // "put"(a, b): cells[b] := a if b is within 0..255; result a
        pop eax
        pop ebx
        {load} or eax, eax
        jl 1f
        cmp eax, 255
        jg 1f
        mov [edi+eax*4+S_cells], ebx
1:      push ebx
t_put_end:
