// The glyph-atlas title's texels (written at build time by glyph_atlas.py;
// the assembler finds them on its include path).
    .section .rodata
    .p2align 4
    .globl glyph_atlas, glyph_atlas_end
glyph_atlas:
    .incbin "glyph_atlas.bin"
glyph_atlas_end:

    .section .note.GNU-stack, "", @progbits
