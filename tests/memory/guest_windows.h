// For unit tests that touch guest memory: reserves the guest windows the way
// TheVantrels does before the runtime is loaded, then lets the memory
// component adopt them as log_init would. Safe to call more than once.
#pragma once

// 0, or -1 when a window could not be reserved (something already there).
int test_reserve_guest_windows(void);
