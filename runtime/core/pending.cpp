// Weak placeholders for what the start sequence and the host layer call in
// components that are not built yet. A component's real definition overrides
// its placeholder; remove the placeholder when the component lands.
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <unistd.h>

#include "core/log.h"
#include "core/start.h"
#include "kernel/kernel.h"

#define MOVRA_WEAK __attribute__((weak))

// call gates
extern "C" MOVRA_WEAK void gate_reach_probe(void) { __builtin_trap(); }

// kernel imports
MOVRA_WEAK void krnl_register_handler(uint32_t, krnl_handler) {}
MOVRA_WEAK void krnl_register_data_export(uint32_t, uint32_t) {}
MOVRA_WEAK void krnl_fatal(gate_frame*, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    log_printf("[fatal] ");
    log_vprintf(stdout, format, ap);
    va_end(ap);
    log_printf("\n");
    log_exit_now(3);
}
MOVRA_WEAK void krnl_dump_recent_calls(int) {}
MOVRA_WEAK uint32_t krnl_call_on_stack(uint32_t function, uint32_t, uint32_t count, const uint32_t* arguments) {
    typedef uint32_t (*one_arg)(uint32_t);
    return count ? ((one_arg)(uintptr_t)function)(arguments[0]) : ((uint32_t(*)(void))(uintptr_t)function)();
}
MOVRA_WEAK void krnl_set_log_limit(int) {}
MOVRA_WEAK void krnl_build_import_stubs(void) {}
MOVRA_WEAK void krnl_resolve_thunks(const load_xbe*) {}

// rate probe, pokes
MOVRA_WEAK int probe_start(const run_options*, const load_xbe*) { return 0; }
MOVRA_WEAK int poke_apply_all(const run_options*) { return 0; }

