// Diagnostics: the symbol file, stack reports, the fault and sample reports,
// the privileged-cache-instruction patch, reach probes (--hook) and skips
// (--skip). What the start sequence calls is declared in kernel/kernel.h.
#pragma once
#include <stdint.h>

#include "core/host.h"   // fault_info
#include "kernel/kernel.h"

struct diag_symbol {
    uint32_t address;
    char* name;
};
extern diag_symbol* diag_symbols;   // sorted by address
extern int diag_symbol_count;

enum { DIAG_MAX_REACH_PROBES = 16 };
struct diag_reach_probe {
    uint32_t address;
    const char* name;
};
extern diag_reach_probe diag_reach_probes[DIAG_MAX_REACH_PROBES];   // index = probe id
extern int diag_reach_probe_count;

// The symbol with the greatest address at or below `address` (the last of
// equal ones); null when none. *symbol_address gets its address.
const char* diag_symbol_at(uint32_t address, uint32_t* symbol_address);

// Reports (heap-free, usable from the fault handler).
void diag_dump_stack(uint32_t words, int count);
void diag_backtrace(uint32_t ebp);

// Exception codes, their names and the exit codes the handler ends with.
const char* diag_exception_name(uint32_t code);
int diag_exit_code(uint32_t code);   // 0 for a code the handler does not take

// Returns 0 to end the process with the code's exit code, else execution
// goes on at info->eip.
int diag_fault_handler(fault_info* info);
// The audio emulation's call statistics (at a fault and a reached probe) and
// the Direct3D emulation's statistics (at a fault), registered by their
// installers.
void diag_set_audio_report(void (*report)(void));
void diag_set_d3d_report(void (*report)(void));

// Reach probes.
int diag_reach_probe_add(uint32_t address, const char* name);
extern "C" [[noreturn]] void diag_reach_probe_hit(uint32_t id, uint32_t caller);
int diag_install_hook(const char* target);

// Skips: "SYMBOL:POPBYTES[:RET]".
int diag_apply_skip(const char* spec);
