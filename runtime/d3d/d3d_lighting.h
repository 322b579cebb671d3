// The lighting state of a lit fixed-function draw (d3d_lighting_state, in
// d3d/vp_fixed.h), built from the device state and the game's Direct3D words.
#pragma once
#include "d3d/d3d_state.h"
#include "d3d/vp_fixed.h"

// From the words the draw read (d3d_read_game_draw_words): 1 when the game's
// lighting is on (its word at 0x37D878 non-zero) and the state was built:
// the enabled lights in increasing index (at most 8), the material, the
// ambient light, the four material sources, the three switches and what
// comes from the view matrix. 0 otherwise (also when the game's words could
// not be read, which leaves them all 0).
int d3d_lighting_state(const d3d_game_draw_words* words, struct d3d_lighting_state* out);
