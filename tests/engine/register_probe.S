# CallWithSentinels: loads EBX, ESI, EDI and EBP with known values, calls
# CallFormula(routine, argument) and records the four registers and the
# stack pointer before and after, so a test can see what the call kept.
        .intel_syntax noprefix
        .text
        .globl  _CallWithSentinels
        .def    _CallWithSentinels; .scl 2; .type 32; .endef
# int32_t CallWithSentinels(const uint8_t* routine, void* argument, RegisterRecord* after)
_CallWithSentinels:
        push    ebp
        push    edi
        push    esi
        push    ebx
        mov     ecx, [esp + 28]
        mov     [ecx + 16], esp         # stack pointer before the call
        mov     eax, [esp + 20]
        mov     edx, [esp + 24]
        mov     ebx, 0x1B2B3B4B
        mov     esi, 0x5C6C7C8C
        mov     edi, 0xD1E1F101
        mov     ebp, 0xB9A98979
        push    edx
        push    eax
        call    _CallFormula
        add     esp, 8
        mov     ecx, [esp + 28]
        mov     [ecx], ebx
        mov     [ecx + 4], esi
        mov     [ecx + 8], edi
        mov     [ecx + 12], ebp
        mov     [ecx + 20], esp         # stack pointer after the call
        pop     ebx
        pop     esi
        pop     edi
        pop     ebp
        ret
