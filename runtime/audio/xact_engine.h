// The XACT engine emulation.
#pragma once

// Whether the game's cue volume and fade controls are applied (on unless
// --no-xact-controls); set once by the start sequence.
void xact_set_controls(int on);
int xact_controls_enabled(void);
