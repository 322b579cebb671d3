// Callees for the guest library self-test: each does one thing right or
// wrong that guest_call_checked must notice.
    .text
    .macro fn name
    .globl \name
    .type \name, @function
\name:
    .endm

fn st_good_stdcall2          // a + b, pops 8
    mov 4(%esp), %eax
    add 8(%esp), %eax
    ret $8
fn st_short_pop              // two arguments, pops only 4
    mov 4(%esp), %eax
    ret $4
fn st_long_pop               // two arguments, pops 12
    mov 4(%esp), %eax
    ret $12
fn st_pushes_more            // returns with ESP 4 below where it should be
    pop %ecx
    push $0x1234
    push %ecx
    ret
fn st_cdecl3                 // a + b + c, pops nothing
    mov 4(%esp), %eax
    add 8(%esp), %eax
    add 12(%esp), %eax
    ret
fn st_fastcall3              // ecx + edx + stack argument, pops 4
    lea (%ecx,%edx), %eax
    add 4(%esp), %eax
    ret $4
fn st_clobber_ebx
    mov $1, %ebx
    ret
fn st_clobber_esi
    mov $1, %esi
    ret
fn st_clobber_edi
    mov $1, %edi
    ret
fn st_clobber_ebp
    mov $1, %ebp
    ret
fn st_clobber_all            // every callee-saved register and the stack
    xor %ebx, %ebx
    xor %esi, %esi
    xor %edi, %edi
    xor %ebp, %ebp
    ret $16
fn st_clobber_ecx_edx       // the registers a C callee may change, which a library gate keeps
    mov $1, %ecx
    mov $2, %edx
    ret
fn st_saves_and_restores     // uses every register, restores them, pops 4
    push %ebx
    push %esi
    push %edi
    push %ebp
    xor %ebx, %ebx
    xor %esi, %esi
    xor %edi, %edi
    xor %ebp, %ebp
    pop %ebp
    pop %edi
    pop %esi
    pop %ebx
    mov 4(%esp), %eax
    ret $4
fn st_ret64                  // EDX:EAX result
    mov $0x11223344, %eax
    mov $0x55667788, %edx
    ret
fn st_eax_plus_one           // takes EAX as input
    lea 1(%eax), %eax
    ret
fn st_sets_df                // leaves the direction flag set
    std
    ret
    .section .note.GNU-stack, "", @progbits
