// The signal handlers' entries: a signal may interrupt guest code with any
// GS, so each loads the host's (core/host_gs.inc) before its C handler runs.
// The kernel's sigreturn gives the interrupted code its own GS back, from
// the signal frame.

#include "core/host_gs.inc"

    .text

// EBX = the return address (the PC of the instruction after the call).
    .globl host_gs_pc_thunk
    .type host_gs_pc_thunk, @function
    .p2align 4
host_gs_pc_thunk:
    movl (%esp), %ebx
    ret
    .size host_gs_pc_thunk, . - host_gs_pc_thunk

// EBX is the signal trampoline's, which restores every register itself.
.macro SIGNAL_ENTRY name, handler
    .globl \name
    .hidden \name
    .hidden \handler
    .type \name, @function
    .p2align 4
\name:
    HOST_GS_LOAD
    jmp \handler
    .size \name, . - \name
.endm

    SIGNAL_ENTRY host_signal_fault, host_on_fault
    SIGNAL_ENTRY host_signal_abort, host_on_abort
    SIGNAL_ENTRY host_signal_sample, host_on_sample
    SIGNAL_ENTRY host_signal_quit, host_on_quit

    .section .note.GNU-stack, "", @progbits
