#include "timing/site/site_record.h"

// The stub: position-independent code that reaches its data only in the page
// after it (SiteRecord) and calls nothing but kernel32 through pointers kept
// there. Never executed here: site_hold.cpp copies the bytes between the two
// labels into a page of its own. The table in site_record.h is its protocol.
//
// Handler(EXCEPTION_POINTERS*): a breakpoint whose address is the site and
// whose instruction pointer is the site or the byte after it goes to Hold; an
// access violation of StoreByte's one store makes StoreByte return 0; every
// other exception gets EXCEPTION_CONTINUE_SEARCH after a few compares.
//
// Hold: a thread resumes at the site's first byte as soon as it is not 0xCC
// (the site then holds a whole instruction). A 0xCC with no write in flight,
// seq unchanged around the look, is someone else's and is passed on. While a
// write is in flight the thread waits, and now and then calls Finish.
//
// Finish(): takes over a write whose owner's thread has ended (its handle is
// signalled) or that its owner gave up, and ends it: 1 when it did.
//
// StoreByte(address, value): how writers store into the game's code; 1 when
// stored, 0 when the page refused it (no fault).

#define SITE_STUB_SET(type, name, offset) ".set R_" #name ", 0x1000 + " #offset "\n"

asm(".section .rdata,\"dr\"\n"
    ".intel_syntax noprefix\n" SITE_RECORD_FIELDS(SITE_STUB_SET) R"(
    .macro SERIALISE_PROCESSORS
    call qword ptr [rip + .Lbase + R_flushProcessWriteBuffers]
    mov rcx, qword ptr [rip + .Lbase + R_serialisePage]
    lock inc byte ptr [rcx]
    mov edx, 1
    mov r8d, 0x40
    lea r9, [rsp + 0x48]
    call qword ptr [rip + .Lbase + R_virtualProtect]
    mov rcx, qword ptr [rip + .Lbase + R_serialisePage]
    mov edx, 1
    mov r8d, 0x04
    lea r9, [rsp + 0x48]
    call qword ptr [rip + .Lbase + R_virtualProtect]
    .endm

    .balign 16
    .globl SiteStubBegin
SiteStubBegin:
.Lbase:
    mov rax, qword ptr [rcx]
    mov r8d, dword ptr [rax]
    cmp r8d, 0x80000003
    jne .Lnot_breakpoint
    mov rdx, qword ptr [rip + .Lbase + R_site]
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

    .balign 16
.Lstore:
    mov byte ptr [rcx], dl
    mov eax, 1
    ret
.Lstore_refused:
    xor eax, eax
    ret

    # Hold(CONTEXT* rcx, site rdx)
    .balign 16
.Lhold:
    push rbx
.Lh1:
    push rsi
.Lh2:
    push rdi
.Lh3:
    push r12
.Lh4:
    sub rsp, 0x28
.Lh5:
    mov rbx, rcx
    mov rsi, rdx
    xor edi, edi
.Lloop:
    mov rax, qword ptr [rip + .Lbase + R_seq]
    cmp byte ptr [rsi], 0xCC
    jne .Lresume
    test al, 1
    jnz .Linflight
    cmp rax, qword ptr [rip + .Lbase + R_seq]
    jne .Lloop
    xor eax, eax
    jmp .Lout
.Lresume:
    mov qword ptr [rbx + 0xF8], rsi
    mov eax, -1
.Lout:
    add rsp, 0x28
    pop r12
    pop rdi
    pop rsi
    pop rbx
    ret
.Linflight:
    add edi, 1
    cmp edi, 64
    jae .Lslow
    pause
    jmp .Lloop
.Lslow:
    call .Lfinish
    test eax, eax
    jnz .Lloop
    call qword ptr [rip + .Lbase + R_switchToThread]
    jmp .Lloop
.Lhold_end:

    # Finish(): 1 when it took a write over and ended it.
    .balign 16
.Lfinish:
    push rbx
.Lf1:
    push rsi
.Lf2:
    push rdi
.Lf3:
    push r12
.Lf4:
    push r13
.Lf5:
    sub rsp, 0x50
.Lf6:
    mov r12, qword ptr [rip + .Lbase + R_seq]
    mov r13, qword ptr [rip + .Lbase + R_owner]
    cmp r12, qword ptr [rip + .Lbase + R_seq]
    jne .Lnone
    test r12, 1
    jz .Lnone
    test r13, r13
    jz .Lclaim
    # Counted in, then seq looked at again: a handle is closed only once its
    # pair moved on and nobody was counted in after that.
    lock inc qword ptr [rip + .Lbase + R_lookers]
    cmp r12, qword ptr [rip + .Lbase + R_seq]
    jne .Lunlook
    mov rcx, r13
    xor edx, edx
    call qword ptr [rip + .Lbase + R_waitForSingleObject]
    lock dec qword ptr [rip + .Lbase + R_lookers]
    test eax, eax
    jnz .Lnone
.Lclaim:
    mov rcx, -1
    mov rdx, -2
    mov r8, -1
    lea r9, [rsp + 0x38]
    mov qword ptr [rsp + 0x20], 0x00100000
    mov qword ptr [rsp + 0x28], 0
    mov qword ptr [rsp + 0x30], 0
    call qword ptr [rip + .Lbase + R_duplicateHandle]
    test eax, eax
    jz .Lnone
    mov rdi, qword ptr [rsp + 0x38]
    mov rax, r12
    mov rdx, r13
    lea rbx, [r12 + 2]
    mov rcx, rdi
    lock cmpxchg16b xmmword ptr [rip + .Lbase + R_seq]
    jne .Llost
    add r12, 2
    test r13, r13
    jz .Lwrite
    xor eax, eax
    lock cmpxchg qword ptr [rip + .Lbase + R_retired], r13
.Lwrite:
    mov rax, qword ptr [rip + .Lbase + R_target]
    mov qword ptr [rsp + 0x40], rax
    mov rsi, qword ptr [rip + .Lbase + R_site]
    cmp byte ptr [rsi], 0xCC
    jne .Lserialised
    mov rcx, -1
    lea rdx, [rsi + 1]
    lea r8, [rsp + 0x41]
    mov r9, qword ptr [rip + .Lbase + R_size]
    sub r9, 1
    mov qword ptr [rsp + 0x20], 0
    call qword ptr [rip + .Lbase + R_writeProcessMemory]
    test eax, eax
    jz .Lgive_up
    SERIALISE_PROCESSORS
    mov rcx, -1
    mov rdx, rsi
    lea r8, [rsp + 0x40]
    mov r9d, 1
    mov qword ptr [rsp + 0x20], 0
    call qword ptr [rip + .Lbase + R_writeProcessMemory]
    test eax, eax
    jz .Lgive_up
.Lserialised:
    SERIALISE_PROCESSORS
    lock inc qword ptr [rip + .Lbase + R_finishedByOthers]
    lock inc qword ptr [rip + .Lbase + R_seq]
    mov eax, 1
    jmp .Lfinish_out
    # The page refused: given up ({s, me} -> {s + 2, 0}), claimable at once.
.Lgive_up:
    mov rax, r12
    mov rdx, rdi
    lea rbx, [r12 + 2]
    xor ecx, ecx
    lock cmpxchg16b xmmword ptr [rip + .Lbase + R_seq]
    xor eax, eax
    lock cmpxchg qword ptr [rip + .Lbase + R_retired], rdi
    jmp .Lnone
.Llost:
    mov rcx, rdi
    call qword ptr [rip + .Lbase + R_closeHandle]
    jmp .Lnone
.Lunlook:
    lock dec qword ptr [rip + .Lbase + R_lookers]
.Lnone:
    xor eax, eax
.Lfinish_out:
    add rsp, 0x50
    pop r13
    pop r12
    pop rdi
    pop rsi
    pop rbx
    ret
.Lfinish_end:

    # UNWIND_INFO: version 1, no handler, no frame register.
    .balign 4
.Lhold_unwind:
    .byte 1
    .byte .Lh5 - .Lhold
    .byte 5
    .byte 0
    .byte .Lh5 - .Lhold, 0x42
    .byte .Lh4 - .Lhold, 0xC0
    .byte .Lh3 - .Lhold, 0x70
    .byte .Lh2 - .Lhold, 0x60
    .byte .Lh1 - .Lhold, 0x30
    .byte 0, 0
    .balign 4
.Lfinish_unwind:
    .byte 1
    .byte .Lf6 - .Lfinish
    .byte 6
    .byte 0
    .byte .Lf6 - .Lfinish, 0x92
    .byte .Lf5 - .Lfinish, 0xD0
    .byte .Lf4 - .Lfinish, 0xC0
    .byte .Lf3 - .Lfinish, 0x70
    .byte .Lf2 - .Lfinish, 0x60
    .byte .Lf1 - .Lfinish, 0x30
    .balign 4
.Lfunctions:
    .long .Lhold - .Lbase
    .long .Lhold_end - .Lbase
    .long .Lhold_unwind - .Lbase
    .long .Lfinish - .Lbase
    .long .Lfinish_end - .Lbase
    .long .Lfinish_unwind - .Lbase
    .globl SiteStubEnd
SiteStubEnd:

    .balign 4
    .globl SiteStubFunctionTable
SiteStubFunctionTable:
    .long .Lfunctions - .Lbase
    .globl SiteStubStoreByte
SiteStubStoreByte:
    .long .Lstore - .Lbase
    .globl SiteStubFinish
SiteStubFinish:
    .long .Lfinish - .Lbase
    .att_syntax prefix
    .text
)");
