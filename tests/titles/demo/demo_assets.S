// What the demo title carries besides its code (written at build time: the
// vertex program by demo_assets, the banks by xact_bank_tool; the assembler
// finds them on its include path).
    .section .rodata
    .p2align 4
    .globl demo_vertex_program, demo_vertex_program_end
demo_vertex_program:
    .incbin "vertex_program.bin"
demo_vertex_program_end:
    .p2align 4
    .globl demo_wave_bank, demo_wave_bank_end, demo_sound_bank, demo_sound_bank_end
demo_wave_bank:
    .incbin "title.xwb"
demo_wave_bank_end:
    .p2align 4
demo_sound_bank:
    .incbin "title.xsb"
demo_sound_bank_end:

    .section .note.GNU-stack, "", @progbits
