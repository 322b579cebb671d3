// The audio family of replaced library functions: the 51 XACT and
// DirectSound entry points of the game's statically linked libraries at
// fixed guest addresses of the one supported build, their installer on the
// shared hook-table installer (core/hook_install.h), their dispatcher with
// the call log of --audio-log and --trace, and the call statistics of the
// fault and reach-probe reports. A record's index is the number its stub
// pushes.
#pragma once
#include <stdint.h>

#include "core/gate.h"
#include "core/patch.h"

enum { AUDIO_HOOK_COUNT = 51, AUDIO_HOOK_SYMBOL_MAX = 95 };

// A replacement: the guest's stack arguments, first first; the result is
// the game's EAX.
typedef uint32_t (*audio_handler)(uint32_t* args);

// Eight words, as the three families' records are.
struct audio_hook {
    const char* name;            // "?" at the end: no symbol check
    const char* library;         // "XACTENG" or "DSOUND"; the symbol is "LIBRARY__NAME"
    uint32_t guest_address;
    uint32_t arg_bytes;          // what the function's ret pops
    audio_handler handler;
    uint8_t entry_bytes[8];      // the first 5 are compared, the rest are 0
    uint32_t calls;              // atomic
};
static_assert(sizeof(audio_hook) == 32, "a hook record is eight words");

// How many calls of each entry are logged: --audio-log N, else 32 with
// --trace and 0 without. It also gates the "[xact]" lines.
void audio_hook_set_log_limit(int limit);
int audio_hook_log_limit(void);

// Installs the family with the symbol file's lookup (null without one):
// the number of records applied, 0 when no stub memory was left. Registers
// the dispatcher with the audio gate and the report with the diagnostics.
int audio_hooks_install(patch_lookup_fn lookup);
// What gate_audio's stubs reach.
void audio_hook_dispatch(gate_frame* frame);
// The shared handler of the functions whose effect is ignored: returns 0.
uint32_t audio_hook_ignore(uint32_t* args);
// "[hle] audio calls: ..." and "[hle] xact controls: ..."; heap-free, for
// the fault report and the reach-probe report.
void audio_hook_report(void);

// The table, read-only (index below audio_hook_count; null or 0 outside).
int audio_hook_count(void);
const char* audio_hook_name(int index);
uint32_t audio_hook_guest_address(int index);
uint32_t audio_hook_arg_bytes(int index);
const audio_hook* audio_hook_record(int index);

// Test seam: another handler for a record.
void audio_hook_set_handler(int index, audio_handler handler);
