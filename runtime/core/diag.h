// Diagnostics: the symbol file, stack reports, the fault handler, the
// privileged-cache-instruction patch, reach probes (--hook) and skips (--skip).
#pragma once
#include <stdint.h>

#include "core/sample.h"   // fault_info

struct run_options;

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

// Symbols. Lines "NAME = HEXADDRESS"; returns the count, -1 when the file
// cannot be opened.
int diag_load_symbols(const char* path);
void* diag_symbol_lookup(const char* name);
// The symbol with the greatest address at or below `address` (the last of
// equal ones); null when none. *symbol_address gets its address.
const char* diag_symbol_at(uint32_t address, uint32_t* symbol_address);

// Reports (heap-free, usable from the fault handler).
void diag_dump_stack(uint32_t words, int count);
void diag_backtrace(uint32_t ebp);

// Exception codes, their names and the exit codes the handler ends with.
const char* diag_exception_name(uint32_t code);
int diag_exit_code(uint32_t code);   // 0 for a code the handler does not take

// The fault handler: installs the signal handlers; faults outside guest code
// and the runtime go to the host's report of last resort.
void diag_install_handlers(void);
// Returns 0 to end the process with the code's exit code, else execution
// goes on at info->eip.
int diag_fault_handler(fault_info* info);

// Reach probes.
int diag_reach_probe_add(uint32_t address, const char* name);
extern "C" [[noreturn]] void diag_reach_probe_hit(uint32_t id, uint32_t caller);
// Start step 18: 0, or the exit code 2.
int diag_install_hook(const char* target);
int diag_install_hooks(const run_options* options);

// Skips: "SYMBOL:POPBYTES[:RET]". Start steps 34 and 35: 0, or the exit code 2.
int diag_apply_skip(const char* spec);
int diag_apply_skips(const run_options* options);

