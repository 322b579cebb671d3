// The Direct3D emulation: its face for the start sequence.
#pragma once

#include "core/patch.h"

// Unless --no-hle-d3d: the call log switch from --trace, then the hook
// table installed with the symbol file's lookup (null without one).
void d3d_start(patch_lookup_fn lookup);

// The glyph-rect table of the button icons from the game folder's archive
// index (input/glyphs.h): the loader's result, the rect count or negative
// when there is no table; the count kept for the present step's key caps is
// that result held to 0..4096. The start sequence calls it for
// --button-icons kbm or auto and logs the outcome.
int glyphs_table_init(const char* game_folder);
