// Weak placeholders for what the start sequence and the host layer call in
// components that are not built yet. A component's real definition overrides
// its placeholder; remove the placeholder when the component lands.
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <unistd.h>

#include "core/log.h"
#include "core/start.h"
#include "kernel/dispatch.h"
#include "kernel/kernel.h"

#define MOVRA_WEAK __attribute__((weak))

// call gates
extern "C" MOVRA_WEAK void gate_reach_probe(void) { __builtin_trap(); }

// library dispatchers and the reach probe, entered from their gates
#define MOVRA_WEAK_HIDDEN extern "C" __attribute__((weak, visibility("hidden")))
MOVRA_WEAK_HIDDEN void d3d_hook_dispatch(gate_frame* f) { krnl_fatal(f, "no Direct3D dispatcher (hook %u)", f->number); }
MOVRA_WEAK_HIDDEN void audio_hook_dispatch(gate_frame* f) { krnl_fatal(f, "no audio dispatcher (hook %u)", f->number); }
MOVRA_WEAK_HIDDEN void xapi_hook_dispatch(gate_frame* f) { krnl_fatal(f, "no input dispatcher (hook %u)", f->number); }
MOVRA_WEAK_HIDDEN void diag_reach_probe_hit(uint32_t id, uint32_t caller) {
    krnl_fatal(0, "reach probe %u hit from %08x without diagnostics", id, caller);
}

// diagnostics for the fatal stop: no symbols yet, plain stack and EBP walks
MOVRA_WEAK const char* diag_symbol_at(uint32_t, uint32_t* symbol_address) {
    if (symbol_address) *symbol_address = 0;
    return 0;
}
MOVRA_WEAK void diag_dump_stack(uint32_t words, int count) {
    log_printf("stack from %08x:\n", words);
    for (int i = 0; i < count; i++) {
        uint32_t at = words + 4 * (uint32_t)i;
        if (!host_probe_readable(at, 4)) break;
        log_printf("  [esp+%02x] %08x\n", 4 * i, *(const uint32_t*)(uintptr_t)at);
    }
}
MOVRA_WEAK void diag_backtrace(uint32_t ebp) {
    log_printf("ebp backtrace:\n");
    if (ebp == 0 || (ebp & 3)) return;
    for (int i = 0; i < 24 && host_probe_readable(ebp, 8); i++) {
        const uint32_t* frame = (const uint32_t*)(uintptr_t)ebp;
        log_printf("  #%d %08x\n", i, frame[1]);
        if (frame[0] <= ebp || (frame[0] & 3)) break;
        ebp = frame[0];
    }
}

// rate probe, pokes
MOVRA_WEAK int probe_start(const run_options*, const load_xbe*) { return 0; }
MOVRA_WEAK int poke_apply_all(const run_options*) { return 0; }

