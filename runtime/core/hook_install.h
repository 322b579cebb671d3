// The installer of the library hook tables (Direct3D, XACT and DirectSound,
// XAPI input). The three families share one record form and one set of
// rules; a family brings its table (through hook_family.site), its gate and
// its message texts, and this file does the rest:
//
//   1. one executable block of PATCH_STUB_SIZE bytes per record; stub i at
//      byte 16 x i (the slots of skipped records stay empty);
//   2. per record, in table order: the symbol check (PREFIX__NAME looked up
//      when a symbol file was given and the name holds no "?"; found at
//      another address skips the record), the compare of the 5 entry bytes
//      (a difference skips it), then stub i and the jump over the entry.
//
// A skipped record leaves the game's own function in force; nothing is ever
// undone. The family registers its dispatcher with its gate before it calls
// hook_install, and prints its own summary line from the count returned.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "core/patch.h"

// One record as the installer needs it.
struct hook_site {
    const char* name;            // as the messages show it ("?" marks: no symbol check)
    const char* symbol_prefix;   // the symbol checked is "PREFIX__NAME"
    uint32_t address;            // where the game's function begins
    uint32_t arg_bytes;          // what its ret pops; the low 16 bits go into the stub
    const uint8_t* entry_bytes;  // its first PATCH_ENTRY_BYTES bytes
};

struct hook_family {
    const char* tag;             // "[d3d]", "[hle]", "[input]"
    const char* what;            // "D3D8", for the line when no stub memory is left
    const char* mismatch;        // the reason of the entry-byte message
    uint32_t count;              // records in the table
    void (*gate)(void);          // the family's call gate
    void (*site)(uint32_t index, hook_site* out);
    void (*prepare)(void);       // once the stub block exists; may be null
    void (*applied)(uint32_t index);   // after record index was applied; may be null
};

// Installs the family: the number of records applied, or -1 when no stub
// memory could be had (then "TAG no executable memory for N hook stubs: no
// WHAT entry points replaced" is logged and nothing is patched). lookup is
// the symbol file's lookup, null when none was given.
int hook_install(const hook_family* family, patch_lookup_fn lookup);

// The call logs' argument text: count stack arguments in lower-case
// hexadecimal joined by ", "; none is added once the text has reached
// HOOK_ARGS_STOP characters, so it stays within HOOK_ARGS_TEXT - 1.
enum { HOOK_ARGS_STOP = 148, HOOK_ARGS_TEXT = 160 };
void hook_format_args(const uint32_t* args, uint32_t count, char* text, size_t size);

// Test seam: where the stub block comes from (null: host_alloc_executable).
void hook_set_stub_allocator(void* (*allocate)(size_t size));
