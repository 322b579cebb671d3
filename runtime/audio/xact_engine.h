// The XACT engine emulation.
#pragma once
#include <stdint.h>

// Whether the game's cue volume and fade controls are applied (on unless
// --no-xact-controls); set once by the start sequence.
void xact_set_controls(int on);
int xact_controls_enabled(void);

// The parameter controls counted for the report: applied to a cue, naming
// no control of a cue, and global (never applied).
struct xact_control_counts {
    uint32_t set, unmatched, global;
};
xact_control_counts xact_controls_counted(void);
