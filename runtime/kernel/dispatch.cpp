// Kernel import dispatch: the export table, the import stubs, the handler and
// data-export tables, the thunk-table resolution, the dispatcher with its call
// ring and trace, and the fatal stop every kernel failure ends in.
#include "kernel/dispatch.h"

#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <x86intrin.h>

#include "core/host.h"
#include "core/log.h"
#include "core/memory.h"
#include "core/options.h"
#include "core/patch.h"
#include "core/xbe.h"
#include "kernel/diag.h"
#include "kernel/memory_exports.h"
#include "kernel/thread.h"

const krnl_export krnl_export_table[KRNL_EXPORT_COUNT] = {
#include "kernel_exports.inc"
};

uintptr_t krnl_handler_table[KRNL_EXPORT_COUNT + 1];
uint32_t krnl_data_export_table[KRNL_EXPORT_COUNT];
uint8_t* krnl_import_stubs;

static const char* krnl_name(uint32_t ordinal) {
    const char* name = ordinal < KRNL_EXPORT_COUNT ? krnl_export_table[ordinal].name : 0;
    return name ? name : "?";
}

// ---- stubs ----

uint16_t krnl_stub_pop_bytes(uint32_t ordinal) {
    if (ordinal >= KRNL_EXPORT_COUNT) return 0;
    const krnl_export* e = &krnl_export_table[ordinal];
    switch (e->kind) {
    case KRNL_STDCALL: return (uint16_t)(4 * e->arg_dwords);
    // The first two arguments travel in ECX and EDX.
    case KRNL_FASTCALL: return e->arg_dwords >= 3 ? (uint16_t)(4 * e->arg_dwords - 8) : 0;
    default: return 0;
    }
}

void krnl_make_import_stubs(void) {
    if (krnl_import_stubs) return;
    uint8_t* block = (uint8_t*)host_alloc_executable((size_t)KRNL_EXPORT_COUNT * KRNL_STUB_SIZE);
    if (!block) {
        log_fprintf(stderr, "[krnl] no memory for the kernel import stubs\n");
        log_exit(1);
    }
    for (uint32_t n = 0; n < KRNL_EXPORT_COUNT; n++)
        patch_stub(block + n * KRNL_STUB_SIZE, n, gate_kernel, krnl_stub_pop_bytes(n));
    krnl_import_stubs = block;
}

void krnl_build_import_stubs(void) {
    krnl_make_import_stubs();
    krnl_set_log_limit(options_get()->log_limit);
    mem_register_exports();
    krnl_register_thread_exports();
    krnl_register_sync_exports();
    krnl_register_clock_exports();
    file_register_exports();
    misc_register_exports();
    xc_register_exports();
}

// ---- tables ----

void krnl_register_handler(uint32_t ordinal, krnl_handler handler) {
    if (ordinal < KRNL_EXPORT_COUNT) krnl_handler_table[ordinal + 1] = (uintptr_t)handler;
}

void krnl_register_data_export(uint32_t ordinal, uint32_t address) {
    if (ordinal < KRNL_EXPORT_COUNT) krnl_data_export_table[ordinal] = address;
}

bool krnl_is_implemented(uint32_t ordinal) {
    return ordinal < KRNL_EXPORT_COUNT && (krnl_handler_table[ordinal + 1] || krnl_data_export_table[ordinal]);
}

uint64_t krnl_return_zero(gate_frame*, uint32_t*) { return 0; }
uint64_t krnl_return_true(gate_frame*, uint32_t*) { return 1; }

void krnl_set_log_limit(int limit) { krnl_handler_table[0] = (uintptr_t)(uint32_t)limit; }

uint32_t krnl_import_address(uint32_t ordinal) {
    if (ordinal >= KRNL_EXPORT_COUNT) return 0;
    if (krnl_export_table[ordinal].kind != KRNL_DATA)
        return krnl_import_stubs ? (uint32_t)(uintptr_t)(krnl_import_stubs + ordinal * KRNL_STUB_SIZE) : 0;
    if (!krnl_data_export_table[ordinal]) {
        log_fprintf(stderr, "[krnl] data export %u %s not provided, using zero page\n", ordinal, krnl_name(ordinal));
        void* page = aligned_alloc(4096, 4096);
        if (!page) {
            log_fprintf(stderr, "[krnl] no memory for a zero page\n");
            log_exit(1);
        }
        memset(page, 0, 4096);
        krnl_register_data_export(ordinal, (uint32_t)(uintptr_t)page);
    }
    return krnl_data_export_table[ordinal];
}

// ---- the XBE's kernel thunk table ----

void krnl_resolve_thunks(const load_xbe* xbe) {
    // The table lies in the mapped image; a table without its terminator
    // ends at the image's end.
    uint64_t lo = xbe->base, hi = (uint64_t)xbe->base + xbe->size_of_image;
    uint64_t table = xbe->thunk_table;
    uint32_t count = 0;
    for (uint64_t at = table; at >= lo && at + 4 <= hi; at += 4) {
        uint32_t entry = *(const uint32_t*)(uintptr_t)at;
        if (entry == 0) break;
        uint32_t ordinal = entry & 0x7FFFFFFF;
        if (ordinal >= KRNL_EXPORT_COUNT) {
            log_fprintf(stderr, "bad import ordinal %u\n", ordinal);
            log_exit(1);
        }
        count++;
    }
    uint32_t* entries = (uint32_t*)(uintptr_t)table;

    // Which imports are fail-loud is decided before any entry is resolved
    // (resolving registers zero pages), and the summary is one whole line.
    bool implemented[KRNL_EXPORT_COUNT];
    for (uint32_t n = 0; n < KRNL_EXPORT_COUNT; n++) implemented[n] = krnl_is_implemented(n);
    uint32_t with_handler = 0;
    size_t text_size = 96;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t ordinal = entries[i] & 0x7FFFFFFF;
        if (implemented[ordinal])
            with_handler++;
        else
            text_size += strlen(krnl_name(ordinal)) + 1;
    }
    char* text = (char*)malloc(text_size);
    if (text) {
        size_t len = (size_t)snprintf(text, text_size, "[load] %d kernel imports, %d implemented, %d fail-loud stubs:",
                                      (int)count, (int)with_handler, (int)(count - with_handler));
        for (uint32_t i = 0; i < count; i++) {
            uint32_t ordinal = entries[i] & 0x7FFFFFFF;
            if (!implemented[ordinal]) len += (size_t)snprintf(text + len, text_size - len, " %s", krnl_name(ordinal));
        }
        log_printf("%s\n", text);
        free(text);
    }
    for (uint32_t i = 0; i < count; i++) entries[i] = krnl_import_address(entries[i] & 0x7FFFFFFF);
}

// ---- the library gates' families ----

static gate_dispatcher gate_dispatchers[GATE_FAMILY_COUNT];
static const char* const gate_family_names[GATE_FAMILY_COUNT] = {"Direct3D", "audio", "input"};

void gate_set_dispatcher(uint32_t family, gate_dispatcher dispatcher) {
    if (family < GATE_FAMILY_COUNT) __atomic_store_n(&gate_dispatchers[family], dispatcher, __ATOMIC_RELEASE);
}

static void gate_dispatch(uint32_t family, gate_frame* frame) {
    gate_dispatcher dispatcher = __atomic_load_n(&gate_dispatchers[family], __ATOMIC_ACQUIRE);
    if (!dispatcher) krnl_fatal(frame, "no %s dispatcher (hook %u)", gate_family_names[family], frame->number);
    dispatcher(frame);
}

// Entered from the library gates (kernel/gates.S).
extern "C" void gate_d3d_dispatch(gate_frame* frame) { gate_dispatch(GATE_D3D, frame); }
extern "C" void gate_audio_dispatch(gate_frame* frame) { gate_dispatch(GATE_AUDIO, frame); }
extern "C" void gate_xapi_dispatch(gate_frame* frame) { gate_dispatch(GATE_XAPI, frame); }

// ---- the call logs ----

static krnl_call_log* krnl_call_logs;   // newest first; prepended under the mutex
static pthread_mutex_t krnl_call_logs_lock = PTHREAD_MUTEX_INITIALIZER;
static __thread krnl_call_log* krnl_calls_here __attribute__((tls_model("initial-exec")));
// Counts for --log-limit: the limit is on every thread's calls together, so
// with --trace (and only then) each call also counts here.
static uint32_t krnl_traced_counts[KRNL_EXPORT_COUNT];
// The solo caller and its turn (kernel/dispatch.h): read by every call,
// written only when a turn begins or ends.
static struct alignas(64) {
    krnl_call_log* log;
    uint32_t turn;
} krnl_solo;

krnl_call_log* krnl_call_log_new(uint32_t thread) {
    krnl_call_log* log = (krnl_call_log*)aligned_alloc(alignof(krnl_call_log), sizeof(krnl_call_log));
    if (!log) return 0;
    memset(log, 0, sizeof *log);
    log->thread = thread;
    pthread_mutex_lock(&krnl_call_logs_lock);
    log->next = krnl_call_logs;
    __atomic_store_n(&krnl_call_logs, log, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&krnl_call_logs_lock);
    return log;
}

void krnl_call_log_bind(krnl_call_log* log) { krnl_calls_here = log; }

__attribute__((noinline, cold)) krnl_call_log* krnl_call_log_here(void) {
    if (!krnl_calls_here) {
        krnl_calls_here = krnl_call_log_new(0);
        if (!krnl_calls_here) {
            log_fprintf(stderr, "[krnl] no memory for a thread's call log\n");
            log_exit_now(1);
        }
    }
    return krnl_calls_here;
}

static krnl_call_log* krnl_call_logs_first(void) { return __atomic_load_n(&krnl_call_logs, __ATOMIC_ACQUIRE); }

uint32_t krnl_calls_total(void) {
    uint32_t n = 0;
    for (krnl_call_log* l = krnl_call_logs_first(); l; l = l->next) n += __atomic_load_n(&l->total, __ATOMIC_RELAXED);
    return n;
}

uint32_t krnl_calls_of(uint32_t ordinal) {
    uint32_t n = 0;
    if (ordinal >= KRNL_EXPORT_COUNT) return 0;
    for (krnl_call_log* l = krnl_call_logs_first(); l; l = l->next)
        n += __atomic_load_n(&l->counts[ordinal], __ATOMIC_RELAXED);
    return n;
}

void krnl_calls_reset(void) {
    __atomic_store_n(&krnl_solo.log, (krnl_call_log*)0, __ATOMIC_RELEASE);
    for (krnl_call_log* l = krnl_call_logs_first(); l; l = l->next) {
        l->total = l->reviewed_total = 0;
        memset(l->ring, 0, sizeof l->ring);
        memset(l->counts, 0, sizeof l->counts);
    }
    memset(krnl_traced_counts, 0, sizeof krnl_traced_counts);
}

void krnl_calls_review(void) {
    krnl_call_log* active = 0;
    int callers = 0;
    for (krnl_call_log* l = krnl_call_logs_first(); l; l = l->next) {
        uint32_t total = __atomic_load_n(&l->total, __ATOMIC_RELAXED);
        if (total == l->reviewed_total) continue;
        l->reviewed_total = total;
        active = l;
        callers++;
    }
    if (callers != 1 || __atomic_load_n(&krnl_solo.log, __ATOMIC_RELAXED)) return;
    __atomic_store_n(&krnl_solo.turn, krnl_solo.turn + 1, __ATOMIC_RELAXED);
    __atomic_store_n(&krnl_solo.log, active, __ATOMIC_RELEASE);
}

// The first call of a solo turn: its stamp is read after the turn was seen
// (lfence), so it is later than every call of another thread that began
// before the turn did.
__attribute__((noinline)) static uint64_t krnl_stamp_turn(krnl_call_log* log, uint32_t turn) {
    _mm_lfence();
    log->solo_stamp = __rdtsc();
    log->solo_turn = turn;
    return log->solo_stamp;
}

// A call while another thread (or none) is solo: its own stamp, then the
// solo caller looked at again (the load waits for the stamp through its
// address): a turn begun after it was read ends here, one begun before is
// later than this stamp.
static inline __attribute__((always_inline)) uint64_t krnl_stamp_shared(krnl_call_log* log) {
    uint64_t now = __rdtsc();
    krnl_call_log** where = &krnl_solo.log;
    uint32_t zero = (uint32_t)now;
    asm("andl $0, %1\n\taddl %1, %0" : "+r"(where), "+r"(zero));   // where now depends on the stamp
    krnl_call_log* solo = __atomic_load_n(where, __ATOMIC_ACQUIRE);
    if (solo && solo != log) __atomic_compare_exchange_n(&krnl_solo.log, &solo, (krnl_call_log*)0, false, __ATOMIC_ACQ_REL, __ATOMIC_RELAXED);
    return now;
}

static inline uint64_t krnl_stamp(krnl_call_log* log) {
    if (__builtin_expect(__atomic_load_n(&krnl_solo.log, __ATOMIC_ACQUIRE) == log, 1)) {
        uint32_t turn = __atomic_load_n(&krnl_solo.turn, __ATOMIC_RELAXED);
        if (__builtin_expect(log->solo_turn == turn, 1)) return log->solo_stamp;
        return krnl_stamp_turn(log, turn);
    }
    return krnl_stamp_shared(log);
}

// ---- dispatch ----

static bool krnl_page_readable(uint32_t page, uint32_t known_page, int* cache_page_ok) {
    if (page == known_page) return true;
    if (*cache_page_ok < 0) *cache_page_ok = mem_is_readable(page) ? 1 : 0;
    return *cache_page_ok != 0;
}

// Argument dwords of a fastcall or cdecl call as the handlers see them:
// register arguments first, then the stack; variadic cdecl calls get stack
// dwords up to index 7, those the stack has (a call near the top of a guest
// stack must not fault here), the rest 0. Returns how many it filled.
static inline __attribute__((always_inline)) uint32_t krnl_copy_args(const gate_frame* frame, uint32_t kind,
                                                                    uint32_t n, uint32_t* args) {
    const uint32_t* stack = frame->args;
    uint32_t i = 0;
    if (kind == KRNL_FASTCALL) {
        if (n > 0) args[0] = frame->ecx;
        if (n > 1) args[1] = frame->edx;
        for (i = 2; i < n; i++) args[i] = stack[i - 2];
        return n;
    }
    for (; i < n; i++) args[i] = stack[i];
    if (kind != KRNL_CDECL) return n;
    uint32_t known = (uint32_t)(uintptr_t)&frame->caller & ~0xFFFu;
    int next_ok = -1;
    for (; i < 8; i++) {
        uint32_t page = (uint32_t)(uintptr_t)&stack[i] & ~0xFFFu;
        if (!krnl_page_readable(page, known, &next_ok)) break;
        args[i] = stack[i];
    }
    for (uint32_t j = i; j < 8; j++) args[j] = 0;
    return 8;
}

int krnl_trace_format(char* text, size_t size, uint32_t tid, uint32_t ordinal, uint32_t n, const uint32_t* args,
                      uint32_t eax, uint32_t caller) {
    char line[256];
    int len = snprintf(line, sizeof line, "[krnl] t%u %3u %s(", tid, ordinal, krnl_name(ordinal));
    // The line so far counts, not the arguments alone.
    for (uint32_t i = 0; i < n && len < 200; i++)
        len += snprintf(line + len, sizeof line - (size_t)len, "%s%x", i ? ", " : "", args[i]);
    return snprintf(text, size, "%s) -> %x  [from %08x]\n", line, eax, caller);
}

// Out of line: the untraced path stays small.
__attribute__((noinline, cold)) static void krnl_trace_call(const gate_frame* frame, uint32_t tid, uint32_t ordinal,
                                                            uint32_t n, const uint32_t* args) {
    uint32_t limit = (uint32_t)krnl_handler_table[0];
    uint32_t count = __atomic_add_fetch(&krnl_traced_counts[ordinal], 1, __ATOMIC_RELAXED);
    if (limit != 0 && count > limit) return;
    char text[320];
    krnl_trace_format(text, sizeof text, tid, ordinal, n, args, frame->eax, frame->caller);
    krnl_trace_printf("%s", text);
}

__attribute__((noinline, cold)) static void krnl_unimplemented(gate_frame* frame, uint32_t ordinal) {
    const krnl_export* e = &krnl_export_table[ordinal];
    const char* kind = e->kind == KRNL_FASTCALL ? "fastcall" : e->kind == KRNL_CDECL ? "cdecl" : "stdcall";
    krnl_fatal(frame, "unimplemented kernel import %u %s (%s, %d arg dwords)", ordinal, krnl_name(ordinal), kind,
               (int)e->arg_dwords);
}

__attribute__((noinline, cold)) static void krnl_bad_ordinal(gate_frame* frame, uint32_t ordinal) {
    krnl_fatal(frame, "bad kernel import ordinal %u", ordinal);
}

// A kernel call writes only to the calling thread's log. The handlers of a
// stdcall export read their argument dwords from the guest's stack itself;
// a handler reads no more dwords than its export has.
extern "C" __attribute__((optimize("no-tree-slp-vectorize"))) void krnl_dispatch(gate_frame* frame) {
    uint32_t ordinal = frame->number;
    if (__builtin_expect(ordinal >= KRNL_EXPORT_COUNT, 0)) krnl_bad_ordinal(frame, ordinal);
    krnl_call_log* log = krnl_calls_here;
    if (__builtin_expect(!log, 0)) log = krnl_call_log_here();
    const krnl_export* e = &krnl_export_table[ordinal];
    uint32_t n = e->arg_dwords < (uint32_t)KRNL_MAX_ARGS ? e->arg_dwords : (uint32_t)KRNL_MAX_ARGS;
    uint32_t copy[KRNL_MAX_ARGS];
    uint32_t* args = frame->args;
    uint32_t filled = n;
    if (e->kind != KRNL_STDCALL) {
        filled = krnl_copy_args(frame, e->kind, n, copy);
        args = copy;
    }

    uint32_t seq = log->total;
    krnl_call_record* r = &log->ring[seq % KRNL_CALL_RING];
    r->ordinal = ordinal;
    r->caller = frame->caller;
    r->args[0] = filled > 0 ? args[0] : 0;
    r->args[1] = filled > 1 ? args[1] : 0;
    r->args[2] = filled > 2 ? args[2] : 0;
    r->args[3] = filled > 3 ? args[3] : 0;
    r->stamp = krnl_stamp(log);
    __atomic_store_n(&log->total, seq + 1, __ATOMIC_RELEASE);

    krnl_handler handler = (krnl_handler)krnl_handler_table[ordinal + 1];
    if (__builtin_expect(!handler, 0)) krnl_unimplemented(frame, ordinal);
    log->counts[ordinal]++;
    uint64_t result = handler(frame, args);
    frame->eax = (uint32_t)result;
    frame->edx = (uint32_t)(result >> 32);

    if (__builtin_expect(log_verbose, 0)) krnl_trace_call(frame, log->thread, ordinal, n, args);
}

// ---- the fatal stop ----

void krnl_require_buffer(gate_frame* frame, uint32_t address, uint32_t size, bool write) {
    if (mem_buffer_ok(address, size, write)) return;
    krnl_fatal(frame, "%s: guest buffer %08x+%x is not %s", frame ? krnl_name(frame->number) : "?", address, size,
               write ? "writable" : "readable");
}

// The k most recent records of all logs, oldest first: each log's records are
// in its own call order, so the merge takes, k times, the newest of the logs'
// newest not yet taken. A record being written while the report runs may show
// half old, half new; more than 256 threads' logs are not looked at.
void krnl_dump_recent_calls(int n) {
    struct cursor {
        const krnl_call_log* log;
        uint32_t first;  // the oldest record kept: its call number in the log
        uint32_t left;   // records not yet taken; the newest of them is first + left - 1
    };
    enum { LOGS_MAX = 256 };
    cursor logs[LOGS_MAX];
    uint32_t count = 0, available = 0;
    for (const krnl_call_log* l = krnl_call_logs_first(); l && count < LOGS_MAX; l = l->next) {
        uint32_t total = __atomic_load_n(&l->total, __ATOMIC_ACQUIRE);
        uint32_t kept = total < (uint32_t)KRNL_CALL_RING ? total : (uint32_t)KRNL_CALL_RING;
        if (!kept) continue;
        logs[count++] = {l, total - kept, kept};
        available += kept;
    }
    uint32_t k = n < 0 ? 0 : (uint32_t)n;
    if (k > available) k = available;
    if (k > KRNL_CALL_RING) k = KRNL_CALL_RING;
    struct pick {
        const krnl_call_record* record;
        uint32_t thread;
    } picked[KRNL_CALL_RING];
    for (uint32_t i = 0; i < k; i++) {
        cursor* best = 0;
        uint64_t best_stamp = 0;
        for (uint32_t j = 0; j < count; j++) {
            cursor* c = &logs[j];
            if (!c->left) continue;
            uint64_t stamp = c->log->ring[(c->first + c->left - 1) % KRNL_CALL_RING].stamp;
            if (!best || stamp > best_stamp) best = c, best_stamp = stamp;
        }
        best->left--;
        picked[k - 1 - i] = {&best->log->ring[(best->first + best->left) % KRNL_CALL_RING], best->log->thread};
    }
    log_printf("--- last %d kernel calls (oldest first) ---\n", (int)k);
    for (uint32_t i = 0; i < k; i++) {
        const krnl_call_record* r = picked[i].record;
        log_printf("  t%u %s(%x, %x, %x, %x) from %08x\n", picked[i].thread, krnl_name(r->ordinal), r->args[0],
                   r->args[1], r->args[2], r->args[3], r->caller);
    }
}

void krnl_fatal(gate_frame* frame, const char* format, ...) {
    char message[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(message, sizeof message, format, ap);
    va_end(ap);

    krnl_trace_lock();
    if (frame) {
        uint32_t symbol = 0;
        const char* name = diag_symbol_at(frame->caller, &symbol);
        if (!name) name = "?";
        log_printf("[fatal] %s (caller %08x %s+0x%x)\n", message, frame->caller, name, frame->caller - symbol);
    } else {
        log_printf("[fatal] %s\n", message);
    }
    krnl_trace_unlock();
    if (frame) {
        diag_dump_stack((uint32_t)(uintptr_t)&frame->caller, 16);
        diag_backtrace(frame->ebp);
    }
    krnl_dump_recent_calls(24);
    log_exit_now(3);
}
