// Call gates: the only ways from the game's code into the runtime.
//
// A stub pushes a number and calls a gate; the gate saves the guest registers
// as a gate_frame, calls its dispatcher on the same (guest) stack and returns
// the frame's EAX (and EDX) to the stub. The dispatchers are hidden, so the
// calls are direct, never through the PLT. The kernel gate calls
// krnl_dispatch itself; a library gate calls its family's entry in
// kernel/dispatch.cpp, which hands the frame to the dispatcher the family
// registered (gate_set_dispatcher). The gate's body is the macro of
// kernel/gate.inc.

#include "kernel/gate.inc"

    .text

    .hidden krnl_dispatch
    .hidden gate_d3d_dispatch
    .hidden gate_audio_dispatch
    .hidden gate_xapi_dispatch
    .hidden diag_reach_probe_hit

    GATE gate_kernel, krnl_dispatch, 1, 0
    GATE gate_d3d, gate_d3d_dispatch
    GATE gate_audio, gate_audio_dispatch
    GATE gate_xapi, gate_xapi_dispatch

// Entered by a jump from a --hook stub: the probe id on top of the stack,
// the guest caller's return address below it. Never returns.
    .globl gate_reach_probe
    .hidden gate_reach_probe
    .type gate_reach_probe, @function
    .p2align 4
gate_reach_probe:
    cld
    HOST_GS_LOAD
    movl (%esp), %eax
    movl 4(%esp), %edx
    andl $-16, %esp
    subl $8, %esp
    pushl %edx
    pushl %eax
    call diag_reach_probe_hit
    hlt
    .size gate_reach_probe, . - gate_reach_probe

// uint32_t krnl_call_on_stack(function, stack, count, arguments)
// Calls guest code with arguments[0] on top, on the given stack unless it is
// 0. The stack pointer is put back from EBP, which the callee preserves, so
// stdcall and cdecl callees both work; GS is put back from the host stack,
// whatever the guest code left in it.
    .globl krnl_call_on_stack
    .hidden krnl_call_on_stack
    .type krnl_call_on_stack, @function
    .p2align 4
krnl_call_on_stack:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushl %gs
    movl 24(%esp), %eax         // function
    movl 28(%esp), %edx         // stack
    movl 32(%esp), %ecx         // count
    movl 36(%esp), %esi         // arguments
    movl %esp, %ebp
    testl %edx, %edx
    jz 1f
    movl %edx, %esp
1:  testl %ecx, %ecx
    jz 3f
2:  pushl -4(%esi,%ecx,4)
    decl %ecx
    jnz 2b
3:  call *%eax
    movl %ebp, %esp
    popl %gs
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
    .size krnl_call_on_stack, . - krnl_call_on_stack

    .section .note.GNU-stack, "", @progbits
