// An assembly label (no symbol type) and a local one for the symbol file.
    .text
    .globl fixture_asm_label
fixture_asm_label:
    nop
fixture_local_label:
    ret
    .section .note.GNU-stack, "", @progbits
