// The Direct3D family of replaced library functions: the 80 records of the
// game's Direct3D 8 library at fixed guest addresses of the one supported
// build, their installer, their dispatcher with the call log and the call
// counts. A record's index is the number its stub pushes.
//
// Locks: d3d_lock keeps each logged call line whole and, with the frame
// hand-over, guards the mailbox; only the log lock is taken under it.
#pragma once
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "core/gate.h"
#include "core/patch.h"

enum { D3D_HOOK_COUNT = 80, D3D_HOOK_SWAP = 66, D3D_HOOK_FORCED_LINES = 1500 };

// A replacement: the gate's frame and the guest's stack arguments; the
// result is the game's EAX.
typedef uint32_t (*d3d_handler)(gate_frame* frame, uint32_t* args);

// Eight words, as the three families' records are.
struct d3d_hook {
    const char* name;            // "?" at the end: no symbol check
    uint32_t guest_address;
    uint32_t arg_bytes;          // what the function's ret pops
    d3d_handler handler;
    uint8_t entry_bytes[8];      // the first 5 are compared, the rest are 0
    uint32_t calls_total;        // atomic
    uint32_t calls_frame;        // atomic; reset by each D3DDevice_Swap
};
static_assert(sizeof(d3d_hook) == 32, "a hook record is eight words");

// The Direct3D emulation's lock (see above).
extern pthread_mutex_t d3d_lock;

// Installs the family with the symbol file's lookup (null without one):
// the number of records applied, 0 when no stub memory was left.
int d3d_hooks_install(patch_lookup_fn lookup);
// The call log: 1 with --trace, 0 without (nothing is logged).
void d3d_hook_set_call_log(int limit);
// What gate_d3d's stubs reach.
void d3d_hook_dispatch(gate_frame* frame);
// The shared handler of the functions whose effect is ignored: returns 0.
uint32_t d3d_hook_ignore(gate_frame* frame, uint32_t* args);

// The table, read-only, for diagnostics (index below d3d_hook_count).
int d3d_hook_count(void);
const char* d3d_hook_name(int index);
uint32_t d3d_hook_guest_address(int index);
uint32_t d3d_hook_arg_bytes(int index);
const uint8_t* d3d_hook_entry_bytes(int index);
// A whole record (handler and counters too); null outside the table.
const d3d_hook* d3d_hook_record(int index);

// The " %s=%u" list (name, calls) of the records with calls, in table order,
// ending once it is past D3D_HOOK_CALL_LIST characters: the calls of this
// frame (per_frame) or in total. Heap-free; the text's length. *total (or
// null) gets the sum over all records.
enum { D3D_HOOK_CALL_LIST = 4015, D3D_HOOK_CALL_LIST_TEXT = D3D_HOOK_CALL_LIST + 128 };
size_t d3d_hook_call_list(int per_frame, char* text, size_t size, uint32_t* total);

// Test seam: another handler for a record (a stand-in for a later one).
void d3d_hook_set_handler(int index, d3d_handler handler);
// Test seam: every record's call counts back to 0.
void d3d_hook_reset_counts(void);
