// The input emulation: its face for the start sequence, which calls these in
// this order.
#pragma once

#include "core/patch.h"

// --input-script SPEC parsed once; an error prints "--input-script: ..." on
// standard error. 0, or the exit code 2.
int input_script_start(void);
// The key map: the defaults, then the --input-config file (one that cannot be
// loaded: its error on standard error) or else vantrels-input.cfg in the
// current folder when there is one. 0, or the exit code 2.
int keymap_start(void);
// --no-rumble: controller vibration off, and said so.
void input_rumble_start(void);
// Unless --no-hle-input: the XAPI call log's limit from --trace, then the
// XAPI input hooks installed with the symbol file's lookup (null without one).
void xapi_start(patch_lookup_fn lookup);

// Whether the XAPI input installer replaced the function of that name (then
// the start sequence leaves out its default skip of XInitDevices); false for
// a name that no record has.
bool xapi_hook_is_replaced(const char* name);
