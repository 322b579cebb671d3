// The Direct3D emulation: its face for the start sequence.
#pragma once

#include "core/patch.h"

// Unless --no-hle-d3d: the call log switch from --trace, then the hook
// table installed with the symbol file's lookup (null without one).
void d3d_start(patch_lookup_fn lookup);
