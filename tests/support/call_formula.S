# CallFormula: calls a documented routine (code as the compiler writes it into a
# code buffer) with its one stack argument and keeps
# the caller's EBX, ESI, EDI and EBP whatever the routine does with them.
        .intel_syntax noprefix
        .text
        .globl  _CallFormula
        .def    _CallFormula; .scl 2; .type 32; .endef
        .p2align 4
# int32_t CallFormula(const uint8_t* routine, void* argument), __cdecl
_CallFormula:
        push    ebx
        push    esi
        push    edi
        push    ebp
        mov     eax, [esp + 20]         # routine
        push    dword ptr [esp + 24]    # argument, removed by us after the call
        call    eax
        add     esp, 4
        pop     ebp
        pop     edi
        pop     esi
        pop     ebx
        ret
