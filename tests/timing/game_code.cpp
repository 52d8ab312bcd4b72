#include "game_code.h"

volatile uint8_t gSpinnerRunning = 0;

// rdi is callee-saved in the Windows x64 convention; the game code uses edi.
asm(R"(
    .text
    .globl CallGameCode
CallGameCode:
    push %rdi
    mov %ecx, %edi
    call *%rdx
    pop %rdi
    ret

    .globl SpinWithoutStack
SpinWithoutStack:
    movb $1, gSpinnerRunning(%rip)
1:  pause
    jmp 1b
)");
