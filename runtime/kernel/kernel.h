// The Xbox kernel: its face for the start sequence and the subsystems above
// it, and the registration interface of the kernel's export families.
#pragma once
#include <pthread.h>
#include <stdint.h>

#include "core/gate.h"

struct load_xbe;

// ---- the export table and its handlers ----

enum { KRNL_EXPORT_COUNT = 379 };
enum krnl_call_kind { KRNL_NONE = 0, KRNL_STDCALL = 1, KRNL_FASTCALL = 2, KRNL_CDECL = 3, KRNL_DATA = 4 };

struct krnl_export {
    const char* name;   // null for an empty ordinal
    uint32_t kind;      // krnl_call_kind
    uint32_t arg_dwords;
};
extern const krnl_export krnl_export_table[KRNL_EXPORT_COUNT];

// A kernel handler: frame and the normalised argument dwords (16 of them).
// Low half of the result goes to EAX, high half to EDX.
typedef uint64_t (*krnl_handler)(gate_frame* frame, uint32_t* args);

void krnl_register_handler(uint32_t ordinal, krnl_handler handler);
void krnl_register_data_export(uint32_t ordinal, uint32_t address);
bool krnl_is_implemented(uint32_t ordinal);
uint32_t krnl_import_address(uint32_t ordinal);

// ---- the gates (kernel/gates.S) ----

// Stubs call them; they are never called from C.
extern "C" {
void gate_kernel(void);
void gate_d3d(void);
void gate_audio(void);
void gate_xapi(void);
void gate_reach_probe(void);
}
// The library families. Each installer registers its family's dispatcher
// before it writes a stub; a gate whose family has none is a fatal stop.
enum gate_family : uint32_t { GATE_D3D = 0, GATE_AUDIO = 1, GATE_XAPI = 2, GATE_FAMILY_COUNT = 3 };
void gate_set_dispatcher(uint32_t family, gate_dispatcher dispatcher);
// Calls guest code, optionally on another stack; works for stdcall and cdecl callees.
extern "C" uint32_t krnl_call_on_stack(uint32_t function, uint32_t stack, uint32_t count, const uint32_t* arguments);

// ---- the fatal stop ----

// "[fatal] ..." with the caller, stack and recent kernel calls; exit code 3.
[[noreturn]] void krnl_fatal(gate_frame* frame, const char* format, ...) __attribute__((format(printf, 2, 3)));
void krnl_dump_recent_calls(int n);

// ---- the kernel lock ----

// The one kernel lock (objects, timers, handles, suspension). Waiting threads
// sleep on conditions of their own (kernel/sync.h).
extern pthread_mutex_t krnl_lock;
// Lets krnl_lock go, then signals the wake-ups the holder made (krnl_wake):
// every holder lets it go this way.
void krnl_unlock(void);

// ---- what the start sequence calls, in its order ----

// Symbols (--symbols): the count read, -1 when the file cannot be opened.
int diag_load_symbols(const char* path);
// The address of a symbol, or null; handed to every hook installer.
void* diag_symbol_lookup(const char* name);
// The fault and sample reports, registered with the host layer.
void diag_install_handlers(void);
// The --language recogniser: the table index of exactly "en", "es", "fr",
// "de" or "it", else -1.
int console_parse_language(const char* code);
// Console language and video flags from the options; their start line.
void console_set_language(void);
const char* console_language_name(void);
uint32_t console_xc_language(void);
// The import stubs and every family's handlers, then the XBE's thunk table
// (a bad ordinal ends the process with exit code 1 before anything is written).
void krnl_build_import_stubs(void);
void krnl_resolve_thunks(const load_xbe* xbe);
// --hook probes and --skip patches (the default skip unless the input hooks
// replaced XInitDevices): 0, or exit code 2 after the message.
int diag_install_hooks(void);
int diag_apply_skips(bool xinitdevices_replaced);
// The disc and hard-disk folders (the hard-disk folder created when
// missing). Each path is shorter than FILE_ROOT_MAX: the command line's
// parser refuses a longer one, and a root that does not fit maps nothing.
enum { FILE_ROOT_MAX = 1024 };
void file_set_roots(const char* disc, const char* hdd);
// The game's entry thread, then the main thread's service loop for good.
void krnl_start_entry_thread(uint32_t entry, uint32_t stack_size);
// Called by the service loop on the main thread after every tick.
void krnl_set_tick_callback(void (*callback)(void));
[[noreturn]] void krnl_service_loop(void);
// The host descriptor of a guest file handle, else -1.
int krnl_handle_to_fd(uint32_t handle);
