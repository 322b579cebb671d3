// Kernel import dispatch: registration, stubs, the call ring and the fatal stop.
#pragma once
#include <stdint.h>
#include "core/gate.h"

enum { KRNL_EXPORT_COUNT = 379 };
enum krnl_call_kind { KRNL_NONE = 0, KRNL_STDCALL = 1, KRNL_FASTCALL = 2, KRNL_CDECL = 3, KRNL_DATA = 4 };

struct krnl_export {
    const char* name;   // null for an empty ordinal
    uint32_t kind;      // krnl_call_kind
    uint32_t arg_dwords;
};
extern const krnl_export krnl_export_table[KRNL_EXPORT_COUNT];

void krnl_register_handler(uint32_t ordinal, krnl_handler handler);
void krnl_register_data_export(uint32_t ordinal, uint32_t address);
bool krnl_is_implemented(uint32_t ordinal);
uint32_t krnl_import_address(uint32_t ordinal);
void krnl_build_import_stubs(void);
[[noreturn]] void krnl_fatal(gate_frame* frame, const char* format, ...) __attribute__((format(printf, 2, 3)));
void krnl_dump_recent_calls(int n);
// Calls guest code, optionally on another stack; works for stdcall and cdecl callees.
extern "C" uint32_t krnl_call_on_stack(uint32_t function, uint32_t stack, uint32_t count, const uint32_t* arguments);

// Each family registers its handlers and data exports; called by
// krnl_build_import_stubs in this order.
void mem_register_exports(void);          // memory
void krnl_register_thread_exports(void);  // threads and handles
void krnl_register_sync_exports(void);    // synchronisation
void krnl_register_clock_exports(void);   // time, timers, DPCs (creates krnl_cond, clock origin)
void file_register_exports(void);         // files
void misc_register_exports(void);         // miscellaneous and data exports
void xc_register_exports(void);           // crypto

#include <pthread.h>
// The one kernel lock (objects, timers, handles, suspension) and its condition
// variable on the monotonic clock (initialised by the clock family).
extern pthread_mutex_t krnl_lock;
extern pthread_cond_t krnl_cond;
