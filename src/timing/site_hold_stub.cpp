#include "timing/site_hold_stub.h"

// The vectored exception handler of the limiter site, as position-independent
// code that reaches its data only in the page after it (SiteHoldRecord), and
// calls nothing but kernel32 through pointers kept there. Never executed here:
// site_hold.cpp copies the bytes between the two labels into a page of its own.
//
// SiteHoldStub(EXCEPTION_POINTERS*): a breakpoint whose address is the site and
// whose instruction pointer is the site or the byte after it goes to Hold; an
// access violation of StoreByte's one store makes StoreByte return 0; everything
// else gets EXCEPTION_CONTINUE_SEARCH after a few compares.
//
// StoreByte(address, value) is how the writers store into the game's code: a
// store that another patcher's protection change refuses fails instead of
// faulting (the stub is first in the handler list while a write is made).
//
// Hold(CONTEXT*, site): while a write is under way (writes odd) it waits; once
// the write has stood still for stallMs (its thread was ended or stopped), the
// first held thread to get there finishes it itself from the target bytes.
// Then, with the site's first byte no longer 0xCC, it resumes the thread at
// the site's first byte (EXCEPTION_CONTINUE_EXECUTION). A 0xCC there with no
// write under way, and unchanged meanwhile, is someone else's breakpoint.
asm(R"(
    .section .rdata,"dr"
    .intel_syntax noprefix
    .set D, 0x1000
    .set D_SITE, D + 0x00
    .set D_WRITES, D + 0x08
    .set D_COMPLETING, D + 0x0C
    .set D_TARGET, D + 0x10
    .set D_SIZE, D + 0x18
    .set D_START, D + 0x20
    .set D_TICKS, D + 0x28
    .set D_SWITCH, D + 0x30
    .set D_WPM, D + 0x38
    .set D_FLUSH, D + 0x40
    .set D_PROTECT, D + 0x48
    .set D_STALL, D + 0x50
    .set D_PAGE, D + 0x58
    .set D_COMPLETIONS, D + 0x60

    .macro SERIALISE_PROCESSORS
    call qword ptr [rip + .Lbase + D_FLUSH]
    mov rcx, qword ptr [rip + .Lbase + D_PAGE]
    lock inc byte ptr [rcx]
    mov edx, 1
    mov r8d, 0x40
    lea r9, [rsp + 0x30]
    call qword ptr [rip + .Lbase + D_PROTECT]
    mov rcx, qword ptr [rip + .Lbase + D_PAGE]
    mov edx, 1
    mov r8d, 0x04
    lea r9, [rsp + 0x30]
    call qword ptr [rip + .Lbase + D_PROTECT]
    .endm

    .balign 16
    .globl SiteHoldStubBegin
SiteHoldStubBegin:
.Lbase:
    mov rax, qword ptr [rcx]
    mov r8d, dword ptr [rax]
    cmp r8d, 0x80000003
    jne .Lnot_breakpoint
    mov rdx, qword ptr [rip + .Lbase + D_SITE]
    test rdx, rdx
    jz .Lpass
    cmp qword ptr [rax + 0x10], rdx
    jne .Lpass
    mov rcx, qword ptr [rcx + 8]
    mov rax, qword ptr [rcx + 0xF8]
    sub rax, rdx
    cmp rax, 1
    ja .Lpass
    jmp .Lhold
    # An access violation of StoreByte's store: it returns 0 instead.
.Lnot_breakpoint:
    cmp r8d, 0xC0000005
    jne .Lpass
    lea rdx, [rip + .Lstore]
    cmp qword ptr [rax + 0x10], rdx
    jne .Lpass
    mov rcx, qword ptr [rcx + 8]
    lea rdx, [rip + .Lstore_refused]
    mov qword ptr [rcx + 0xF8], rdx
    mov eax, -1
    ret
.Lpass:
    xor eax, eax
    ret

    # StoreByte(address, value): 1 when stored, 0 when the page refused it.
    .balign 16
.Lstore:
    mov byte ptr [rcx], dl
    mov eax, 1
    ret
.Lstore_refused:
    xor eax, eax
    ret

    .balign 16
.Lhold:
    push rbx
.Lp1:
    push rsi
.Lp2:
    push rdi
.Lp3:
    push r12
.Lp4:
    sub rsp, 0x38
.Lp5:
    mov rbx, rcx
    mov rsi, rdx
    xor edi, edi
.Lloop:
    mov eax, dword ptr [rip + .Lbase + D_WRITES]
    test al, 1
    jnz .Linflight
    cmp byte ptr [rsi], 0xCC
    jne .Lresume
    cmp eax, dword ptr [rip + .Lbase + D_WRITES]
    jne .Lloop
    xor eax, eax
    jmp .Lout
.Lresume:
    mov qword ptr [rbx + 0xF8], rsi
    mov eax, -1
.Lout:
    add rsp, 0x38
    pop r12
    pop rdi
    pop rsi
    pop rbx
    ret

.Linflight:
    mov r12d, eax
    add edi, 1
    cmp edi, 64
    jae .Lwait
    pause
    jmp .Lloop
.Lwait:
    call qword ptr [rip + .Lbase + D_TICKS]
    sub rax, qword ptr [rip + .Lbase + D_START]
    cmp rax, qword ptr [rip + .Lbase + D_STALL]
    jae .Lstalled
.Lyield:
    call qword ptr [rip + .Lbase + D_SWITCH]
    jmp .Lloop

    # Only one held thread finishes a write: the first to count itself in.
.Lstalled:
    mov eax, 1
    lock xadd dword ptr [rip + .Lbase + D_COMPLETING], eax
    test eax, eax
    jnz .Lleave
    mov rax, qword ptr [rip + .Lbase + D_TARGET]
    mov qword ptr [rsp + 0x28], rax
    # Claimed by moving the count on by two: still odd, so the other held
    # threads go on waiting, and the writer sees that its write was taken.
    mov eax, r12d
    lea ecx, [r12 + 2]
    lock cmpxchg dword ptr [rip + .Lbase + D_WRITES], ecx
    jne .Lleave
.Ltail:
    mov rcx, -1
    lea rdx, [rsi + 1]
    lea r8, [rsp + 0x29]
    mov r9, qword ptr [rip + .Lbase + D_SIZE]
    sub r9, 1
    mov qword ptr [rsp + 0x20], 0
    call qword ptr [rip + .Lbase + D_WPM]
    test eax, eax
    jnz .Ltailed
    call qword ptr [rip + .Lbase + D_SWITCH]
    jmp .Ltail
.Ltailed:
    SERIALISE_PROCESSORS
.Lhead:
    mov rcx, -1
    mov rdx, rsi
    lea r8, [rsp + 0x28]
    mov r9d, 1
    mov qword ptr [rsp + 0x20], 0
    call qword ptr [rip + .Lbase + D_WPM]
    test eax, eax
    jnz .Lheaded
    call qword ptr [rip + .Lbase + D_SWITCH]
    jmp .Lhead
.Lheaded:
    SERIALISE_PROCESSORS
    lock add dword ptr [rip + .Lbase + D_COMPLETIONS], 1
    lock add dword ptr [rip + .Lbase + D_WRITES], 1
.Lleave:
    lock sub dword ptr [rip + .Lbase + D_COMPLETING], 1
    jmp .Lyield
.Lhold_end:

    # UNWIND_INFO of Hold: version 1, no handler, no frame register.
    .balign 4
.Lunwind:
    .byte 1
    .byte .Lp5 - .Lhold
    .byte 5
    .byte 0
    .byte .Lp5 - .Lhold, 0x62
    .byte .Lp4 - .Lhold, 0xC0
    .byte .Lp3 - .Lhold, 0x70
    .byte .Lp2 - .Lhold, 0x60
    .byte .Lp1 - .Lhold, 0x30
    .byte 0, 0
    .balign 4
.Lfunctions:
    .long .Lhold - .Lbase
    .long .Lhold_end - .Lbase
    .long .Lunwind - .Lbase
    .globl SiteHoldStubEnd
SiteHoldStubEnd:

    .balign 4
    .globl SiteHoldStubFunctionTable
SiteHoldStubFunctionTable:
    .long .Lfunctions - .Lbase
    .globl SiteHoldStubStoreByte
SiteHoldStubStoreByte:
    .long .Lstore - .Lbase
    .att_syntax prefix
    .text
)");
