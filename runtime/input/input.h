// The input emulation: its face for the start sequence.
#pragma once

// Whether the XAPI input installer replaced the function of that name (then
// the start sequence leaves out its default skip of XInitDevices).
bool xapi_hook_is_replaced(const char* name);
