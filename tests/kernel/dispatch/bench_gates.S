// For the benchmark: a loop that calls a stub as guest code does (with the
// GS it is given), and variants of the kernel gate to weigh the real one's
// floating-point control and GS handling against (no FP handling; always
// save and load FP control; FP handling as the real one but no GS check).

#include "kernel/gate.inc"

    .text
    .hidden krnl_dispatch

// void bench_loop(uint32_t target, uint32_t count, uint32_t gs): count calls
// of a stdcall function without arguments, with GS loaded with gs (left as
// it is when gs is 0xFFFF) and the caller's given back.
    .globl bench_loop
    .type bench_loop, @function
bench_loop:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushl %gs
    movl 24(%esp), %esi
    movl 28(%esp), %edi
    movl 32(%esp), %eax
    cmpl $0xFFFF, %eax
    je 3f
    movw %ax, %gs
3:  testl %edi, %edi
    jz 2f
1:  call *%esi
    decl %edi
    jnz 1b
2:  popl %gs
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
    .size bench_loop, . - bench_loop

    .globl bench_gate_nofp
    .type bench_gate_nofp, @function
    .p2align 4
bench_gate_nofp:
    pushal
    cld
    movl %esp, %esi
    andl $-16, %esp
    subl $16, %esp
    movl %esi, (%esp)
    call krnl_dispatch
    movl %esi, %esp
    popal
    ret
    .size bench_gate_nofp, . - bench_gate_nofp

    .globl bench_gate_always
    .type bench_gate_always, @function
    .p2align 4
bench_gate_always:
    pushal
    cld
    movl %esp, %esi
    andl $-16, %esp
    subl $16, %esp
    stmxcsr 8(%esp)
    fnstcw 12(%esp)
    movl $0x1F80, 4(%esp)
    ldmxcsr 4(%esp)
    movl $0x037F, 4(%esp)
    fldcw 4(%esp)
    movl %esi, (%esp)
    call krnl_dispatch
    ldmxcsr 8(%esp)
    fldcw 12(%esp)
    movl %esi, %esp
    popal
    ret
    .size bench_gate_always, . - bench_gate_always

// The real gate without its GS check.
    GATE bench_gate_nogs, krnl_dispatch, 0

    .section .note.GNU-stack, "", @progbits
