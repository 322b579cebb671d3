// Word offsets in the game's 240-byte (60-word) pixel-shader definition, the
// Xbox register-combiner program it passes to its pixel-shader creation.
#pragma once

enum {
    PSDEF_ALPHA_IN = 0, PSDEF_FINAL_ABCD = 8, PSDEF_FINAL_EFG = 9, PSDEF_CONST0 = 10, PSDEF_CONST1 = 18,
    PSDEF_ALPHA_OUT = 26, PSDEF_RGB_IN = 34, PSDEF_COMPARE = 42, PSDEF_FINAL_CONST0 = 43, PSDEF_FINAL_CONST1 = 44,
    PSDEF_RGB_OUT = 45, PSDEF_COMBINERS = 53, PSDEF_TEX_MODES = 54, PSDEF_DOT_MAPPING = 55, PSDEF_INPUT_TEX = 56,
    PSDEF_C0_MAPPING = 57, PSDEF_C1_MAPPING = 58, PSDEF_FINAL_CONSTS = 59, PSDEF_WORDS = 60
};
