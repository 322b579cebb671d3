// For the benchmark: a loop that calls a stub as guest code does (with the
// GS it is given), a plain call for the baseline, and variants of the kernel
// gate to weigh the real one against: with the library gates' floating-point
// check, always loading the floating-point control, and without the GS check.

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

// A plain call, the baseline: a function that returns at once.
    .globl bench_plain
    .type bench_plain, @function
    .p2align 4
bench_plain:
    ret
    .size bench_plain, . - bench_plain

// The kernel gate with the library gates' floating-point check.
    GATE bench_gate_fpcheck, krnl_dispatch, 1, 1

// The kernel gate always saving and loading the floating-point control.
    .globl bench_gate_always
    .type bench_gate_always, @function
    .p2align 4
bench_gate_always:
    pushal
    cld
    movl %esp, %esi
    andl $-16, %esp
    subl $16, %esp
    HOST_GS_ENTER %di
    stmxcsr 8(%esp)
    fnstcw 12(%esp)
    movl $HOST_MXCSR, 4(%esp)
    ldmxcsr 4(%esp)
    movl $HOST_FPUCW, 4(%esp)
    fldcw 4(%esp)
    movl %esi, (%esp)
    call krnl_dispatch
    ldmxcsr 8(%esp)
    fldcw 12(%esp)
    HOST_GS_LEAVE %di
    movl %esi, %esp
    popal
    ret
    .size bench_gate_always, . - bench_gate_always

// The real kernel gate without its GS check.
    GATE bench_gate_nogs, krnl_dispatch, 0, 0

    .section .note.GNU-stack, "", @progbits
