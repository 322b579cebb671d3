// The banks the XACT title ships (written by xact_bank_tool; the assembler
// finds them on its include path).
    .section .rodata
    .p2align 4
    .globl title_wave_bank, title_wave_bank_end, title_sound_bank, title_sound_bank_end
title_wave_bank:
    .incbin "title.xwb"
title_wave_bank_end:
    .p2align 4
title_sound_bank:
    .incbin "title.xsb"
title_sound_bank_end:

    .section .note.GNU-stack, "", @progbits
