// For the benchmark: a loop that calls a stub as guest code does, and two
// variants of the kernel gate to weigh the floating-point control handling
// of the real one against (none at all; always save and load).

    .text
    .hidden krnl_dispatch

// void bench_loop(uint32_t target, uint32_t count): count calls of a stdcall
// function without arguments.
    .globl bench_loop
    .type bench_loop, @function
bench_loop:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 20(%esp), %esi
    movl 24(%esp), %edi
    testl %edi, %edi
    jz 2f
1:  call *%esi
    decl %edi
    jnz 1b
2:  popl %edi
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

    .section .note.GNU-stack, "", @progbits
