// What the start sequence calls in the other components. Each component
// declares these in its own header too once it exists; until then
// core/pending.cpp holds placeholders that do nothing.
#pragma once
#include <stdint.h>
#include "core/options.h"
#include "core/xbe.h"
#include "kernel/console_lang.h"
#include "kernel/memory.h"

extern "C" __attribute__((visibility("default"))) int movra_dll_main(void);
int movra_main(int argc, char** argv);
// The options as parsed at start: each component reads the members it owns.
const run_options* start_run_options(void);

// diagnostics
int diag_load_symbols(const char* path);
void diag_install_handlers(void);
int diag_install_hooks(const run_options* options);
int diag_apply_skips(const run_options* options);
void* diag_symbol_lookup(const char* name);

// threads and the fs segment
int host_kpcr_slot_init(void);
int load_patch_fs(const load_xbe* xbe, int requested);
void krnl_start_entry_thread(uint32_t entry, uint32_t stack_size);

// kernel imports
void krnl_set_log_limit(int limit);
void krnl_resolve_thunks(const load_xbe* xbe);

// files
void file_set_roots(const char* disc, const char* hdd);

// rate probe, pokes: core/probe.h

// the main loop
[[noreturn]] void krnl_service_loop(void);

// probes of host thread creation (--win-thread-probe)
uint32_t start_thread_probe_stage(uint32_t value, const char* stage_text);
void host_thread_probe(const char* text);
