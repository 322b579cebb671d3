// Call gates: the only ways from the game's code into the runtime.
//
// A stub pushes a number and calls a gate; the gate saves the guest registers
// as a gate_frame, calls its dispatcher on the same (guest) stack and returns
// the frame's EAX (and EDX) to the stub. The dispatchers are hidden, so the
// calls below are direct: EBX holds the guest's value here, not the GOT. The
// kernel gate calls krnl_dispatch itself; a library gate calls its family's
// entry in kernel/dispatch.cpp, which hands the frame to the dispatcher the
// family registered (gate_set_dispatcher).
//
// Host code needs a 16-byte aligned stack, a clear direction flag, its own GS
// (core/host_gs.inc) and its own floating-point control state. The game may
// run with another x87 precision or rounding mode, or with flush-to-zero; the
// control bits are compared with the host defaults and only a guest that
// differs pays for loading them (and for getting its own back afterwards).
// GS likewise: a compare, and the loads only for a guest that changed it.

#include "core/host_gs.inc"

#define HOST_MXCSR 0x1F80      // all exceptions masked, round to nearest
#define MXCSR_CONTROL 0xFFC0   // the control bits; 0-5 are sticky flags
#define HOST_FPUCW 0x037F      // extended precision, round to nearest, masked
#define FPUCW_CONTROL 0x0F3F   // masks, precision, rounding

    .text

    .hidden krnl_dispatch
    .hidden gate_d3d_dispatch
    .hidden gate_audio_dispatch
    .hidden gate_xapi_dispatch
    .hidden diag_reach_probe_hit

// Stack of the dispatcher's call, from ESP up: the frame address (argument),
// a scratch word, the guest's MXCSR, the guest's x87 control word. Kept in
// registers the dispatcher preserves: the frame in ESI, the GOT in EBX, the
// guest's GS in DI.
.macro GATE name, dispatcher
    .globl \name
    .hidden \name
    .type \name, @function
    .p2align 4
\name:
    pushal
    cld
    movl %esp, %esi             // the frame
    andl $-16, %esp
    subl $16, %esp
    HOST_GS_ENTER %di
    stmxcsr 8(%esp)
    fnstcw 12(%esp)
    movl 8(%esp), %eax
    andl $MXCSR_CONTROL, %eax
    cmpl $HOST_MXCSR, %eax
    jne 2f
    movzwl 12(%esp), %eax
    andl $FPUCW_CONTROL, %eax
    cmpl $(HOST_FPUCW & FPUCW_CONTROL), %eax
    jne 2f
    movl %esi, (%esp)
    call \dispatcher
1:  HOST_GS_LEAVE %di
    movl %esi, %esp
    popal
    ret
2:  movl $HOST_MXCSR, 4(%esp)
    ldmxcsr 4(%esp)
    movl $HOST_FPUCW, 4(%esp)
    fldcw 4(%esp)
    movl %esi, (%esp)
    call \dispatcher
    ldmxcsr 8(%esp)
    fldcw 12(%esp)
    jmp 1b
    .size \name, . - \name
.endm

    GATE gate_kernel, krnl_dispatch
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
