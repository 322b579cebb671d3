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

// memory
MOVRA_WEAK bool mem_is_readable(uint32_t address) { return address >= 0x1000 && host_probe_readable(address, 1); }
MOVRA_WEAK void mem_mark_loader_reservations(void) {}
MOVRA_WEAK int mem_is_ours(uint32_t) { return 0; }
MOVRA_WEAK int mem_mapped_bit(uint32_t) { return 0; }
MOVRA_WEAK int mem_is_guest_address(uint32_t a) {
    return (a >= 0x10000 && a < 0x715000) || (a >= 0x10000000 && a < 0x60000000) || (a >= 0x80000000u && a < 0x88000000u);
}
MOVRA_WEAK int mem_map_contiguous_window(void) { return 0; }

// XBE
MOVRA_WEAK int load_read_file(const char* path, uint8_t** data, size_t* size) {
    FILE* f = fopen(path, "rb");
    if (!f) return -1;
    size_t cap = 1 << 16, len = 0;
    uint8_t* buf = (uint8_t*)malloc(cap);
    size_t r;
    while (buf && (r = fread(buf + len, 1, cap - len, f)) > 0) {
        len += r;
        if (len == cap) buf = (uint8_t*)realloc(buf, cap *= 2);
    }
    int err = ferror(f) || !buf;
    fclose(f);
    if (err) {
        free(buf);
        errno = EIO;
        return -1;
    }
    *data = buf;
    *size = len;
    return 0;
}
MOVRA_WEAK int load_parse_xbe(const uint8_t*, size_t, load_xbe*, char* error, size_t error_size) {
    snprintf(error, error_size, "XBE reader not built");
    return -1;
}
MOVRA_WEAK int load_map_image(const load_xbe*) { return -1; }
MOVRA_WEAK void host_keep_image_header(const load_xbe*) {}

// diagnostics
MOVRA_WEAK int diag_load_symbols(const char*) { return -1; }
MOVRA_WEAK void diag_install_handlers(void) {}
MOVRA_WEAK int diag_install_hooks(const run_options*) { return 0; }
MOVRA_WEAK int diag_apply_skips(const run_options*) { return 0; }
MOVRA_WEAK void* diag_symbol_lookup(const char*) { return 0; }

// threads and the fs segment
MOVRA_WEAK void krnl_start_entry_thread(uint32_t, uint32_t) {}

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

// the main loop
MOVRA_WEAK void krnl_service_loop(void) { host_sleep_forever(); }

// kernel families
MOVRA_WEAK void mem_register_exports(void) {}
MOVRA_WEAK void krnl_register_thread_exports(void) {}
MOVRA_WEAK void krnl_register_sync_exports(void) {}
MOVRA_WEAK void krnl_register_clock_exports(void) {}
MOVRA_WEAK void file_register_exports(void) {}
