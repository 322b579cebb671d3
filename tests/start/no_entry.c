// A library that loads but has no movra_dll_main, put where the game program
// looks for the runtime.
int no_entry_here(void) { return 0; }
