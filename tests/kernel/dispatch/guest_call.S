// Calls a stub the way guest code does, with every register set from a
// context and every register (and the stack pointer) read back afterwards.
//
// guest_call_ctx (see dispatch_test.cpp):
//   0 in: eax ecx edx ebx esi edi ebp   28 target   32 nargs   36 pad words
//   40 args[16]   104 out: eax ecx edx ebx esi edi ebp
//   132 esp before the call   136 esp after it   140 set the direction flag
//   144 stack: the stack to call on (0: the host stack)
//   148 set GS   152 the GS to call with   156 out: the GS after the call

    .text
    .globl guest_call
    .type guest_call, @function
guest_call:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 20(%esp), %eax
    call 0f
0:  popl %ecx
    movl %eax, guest_call_ctx-0b(%ecx)
    movl %esp, guest_call_host_esp-0b(%ecx)
    movw %gs, guest_call_host_gs-0b(%ecx)
    movl 144(%eax), %edx
    testl %edx, %edx
    jz 6f
    movl %edx, %esp
6:  andl $-16, %esp
    movl 36(%eax), %edx          // pad words misalign the guest stack
    shll $2, %edx
    subl %edx, %esp
    movl 32(%eax), %edx
1:  testl %edx, %edx
    jz 2f
    pushl 36(%eax,%edx,4)        // args[edx-1]
    decl %edx
    jmp 1b
2:  movl %esp, 132(%eax)
    leal 3f-0b(%ecx), %edx
    pushl %edx                   // return address
    pushl 28(%eax)               // target, entered by the ret below
    cmpl $0, 140(%eax)
    je 7f
    std
7:  cmpl $0, 148(%eax)
    je 8f
    movw 152(%eax), %gs
8:  movl 4(%eax), %ecx
    movl 8(%eax), %edx
    movl 12(%eax), %ebx
    movl 16(%eax), %esi
    movl 20(%eax), %edi
    movl 24(%eax), %ebp
    movl 0(%eax), %eax
    ret
3:  pushl %eax
    call 4f
4:  popl %eax
    movw %gs, guest_call_gs_after-4b(%eax)
    movw guest_call_host_gs-4b(%eax), %gs
    movl guest_call_ctx-4b(%eax), %eax
    movl %ecx, 108(%eax)
    movl %edx, 112(%eax)
    movl %ebx, 116(%eax)
    movl %esi, 120(%eax)
    movl %edi, 124(%eax)
    movl %ebp, 128(%eax)
    popl %ecx
    movl %ecx, 104(%eax)
    movl %esp, 136(%eax)
    cld
    call 5f
5:  popl %ecx
    movzwl guest_call_gs_after-5b(%ecx), %edx
    movl %edx, 156(%eax)
    movl guest_call_host_esp-5b(%ecx), %esp
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
    .size guest_call, . - guest_call

// The stack pointer at the caller's call instruction.
    .globl esp_at_call
    .type esp_at_call, @function
esp_at_call:
    leal 4(%esp), %eax
    ret
    .size esp_at_call, . - esp_at_call

// Guest-style callees for krnl_call_on_stack.
    .globl guest_stdcall_sub         // (a, b) -> a - b, pops 8
    .type guest_stdcall_sub, @function
guest_stdcall_sub:
    movl 4(%esp), %eax
    subl 8(%esp), %eax
    ret $8
    .size guest_stdcall_sub, . - guest_stdcall_sub

    .globl guest_zero_gs             // () -> 7, with GS 0 left behind
    .type guest_zero_gs, @function
guest_zero_gs:
    xorl %eax, %eax
    movw %ax, %gs
    movl $7, %eax
    ret
    .size guest_zero_gs, . - guest_zero_gs

    .globl guest_cdecl_esp           // () -> its stack pointer; clobbers ecx, edx
    .type guest_cdecl_esp, @function
guest_cdecl_esp:
    movl %esp, %eax
    movl $0x11111111, %ecx
    movl $0x22222222, %edx
    ret
    .size guest_cdecl_esp, . - guest_cdecl_esp

    .bss
    .p2align 2
guest_call_ctx: .zero 4
guest_call_host_esp: .zero 4
guest_call_host_gs: .zero 4
guest_call_gs_after: .zero 4

    .section .note.GNU-stack, "", @progbits
