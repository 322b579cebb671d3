// Checked calls and the hook points of the guest support library.

// struct guest_call offsets (guest.h)
#define GC_FN        0
#define GC_EAX       4
#define GC_ECX       8
#define GC_EDX       12
#define GC_NARGS     16
#define GC_ARGS      20
#define GC_EXPECT    84
#define GC_OUT_EAX   88
#define GC_OUT_EDX   92
#define GC_POPPED    96
#define GC_CLOBBERED 100
#define GC_OUT_ECX   104

// Values the callee finds in the registers it must preserve; EBP keeps the
// caller's frame so that backtraces through the callee stay readable.
#define SENTINEL_EBX 0xB0B0B0B0
#define SENTINEL_ESI 0x51515151
#define SENTINEL_EDI 0xD1D1D1D1

    .text

// int guest_call_checked(struct guest_call* call)   (cdecl)
// The state lives in globals, not on the stack: a callee that pops the wrong
// number of bytes or changes EBP leaves nothing on the stack to trust.
    .globl guest_call_checked
    .type guest_call_checked, @function
    .p2align 4
guest_call_checked:
    push %ebp
    push %ebx
    push %esi
    push %edi
    mov 20(%esp), %esi
1:  mov $1, %eax
    xchg %eax, gc_lock
    test %eax, %eax
    jz 2f
    pause
    jmp 1b
2:  mov %esi, gc_record
    mov %esp, gc_saved_esp
    mov %ebp, gc_ebp
    mov GC_NARGS(%esi), %ecx
    cmp $16, %ecx
    jbe 3f
    mov $16, %ecx
3:  test %ecx, %ecx
    jz 5f
4:  push GC_ARGS-4(%esi,%ecx,4)      // last argument first
    dec %ecx
    jnz 4b
5:  mov %esp, gc_esp_before
    mov GC_FN(%esi), %eax
    mov %eax, gc_fn
    mov GC_ECX(%esi), %ecx
    mov GC_EDX(%esi), %edx
    mov GC_EAX(%esi), %eax
    mov $SENTINEL_EBX, %ebx
    mov $SENTINEL_ESI, %esi
    mov $SENTINEL_EDI, %edi
    call *gc_fn
    cld
    mov %esp, gc_esp_after
    mov %eax, gc_out_eax
    xor %eax, %eax
    cmp $SENTINEL_EBX, %ebx
    je 6f
    or $1, %eax
6:  cmp $SENTINEL_ESI, %esi
    je 7f
    or $2, %eax
7:  cmp $SENTINEL_EDI, %edi
    je 8f
    or $4, %eax
8:  cmp gc_ebp, %ebp
    je 9f
    or $8, %eax
9:  mov gc_record, %esi
    mov %eax, GC_CLOBBERED(%esi)
    mov %ecx, GC_OUT_ECX(%esi)       // as the callee left it: nothing above touched ECX
    mov %edx, GC_OUT_EDX(%esi)
    mov gc_out_eax, %eax
    mov %eax, GC_OUT_EAX(%esi)
    mov gc_esp_after, %eax
    sub gc_esp_before, %eax          // ret N leaves ESP N bytes above the arguments' start
    mov %eax, GC_POPPED(%esi)
    mov gc_saved_esp, %esp
    xor %eax, %eax
    mov GC_POPPED(%esi), %ecx
    cmp GC_EXPECT(%esi), %ecx
    jne 10f
    cmpl $0, GC_CLOBBERED(%esi)
    jne 10f
    mov $1, %eax
10: movl $0, gc_lock
    pop %edi
    pop %esi
    pop %ebx
    pop %ebp
    ret
    .size guest_call_checked, . - guest_call_checked

// Hook points: 16 bytes each, so that the 5-byte jump of a reach probe
// stays inside the function.
    .globl test_done
    .type test_done, @function
    .p2align 4
test_done:
    push %ebp
    mov %esp, %ebp
    .fill 11, 1, 0x90
    pop %ebp
    ret
    .size test_done, . - test_done

    .globl test_failed_done
    .type test_failed_done, @function
    .p2align 4
test_failed_done:
    push %ebp
    mov %esp, %ebp
    .fill 11, 1, 0x90
    pop %ebp
    ret
    .size test_failed_done, . - test_failed_done

// The XAPI device initialisation the runtime skips by default when it is given
// symbols (--skip XAPILIB__XInitDevices:8): stdcall, two argument dwords,
// returns 1 until skipped. 16 bytes, so that the 8-byte skip fits.
    .globl XAPILIB__XInitDevices
    .type XAPILIB__XInitDevices, @function
    .p2align 4
XAPILIB__XInitDevices:
    mov $1, %eax
    ret $8
    .fill 8, 1, 0x90
    .size XAPILIB__XInitDevices, . - XAPILIB__XInitDevices

    .bss
    .p2align 2
gc_lock:        .long 0
gc_record:      .long 0
gc_saved_esp:   .long 0
gc_ebp:         .long 0
gc_esp_before:  .long 0
gc_esp_after:   .long 0
gc_fn:          .long 0
gc_out_eax:     .long 0

    .section .note.GNU-stack, "", @progbits
